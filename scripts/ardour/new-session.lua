-- ardour7-lua new-session.lua DIR NAME CHANNELS SECONDS
-- Makes a session with one audio track of CHANNELS inputs and outputs (1, 2 or 6) that holds a
-- recording of about SECONDS from the Dummy backend, whose files the caller then replaces with its
-- own signal. The master bus gets as many channels as the track, panning is bypassed, and the
-- region's fades are off, so that the export of the master bus is the track's output sample for
-- sample.
local dir, name, channels, seconds = arg[1], arg[2], tonumber (arg[3]), tonumber (arg[4])

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
local speedup = 20
backend:set_driver (speedup .. "x Speed")
backend:set_device_name ("Sine Wave")
backend:set_sample_rate (48000)
backend:set_buffer_size (1024)
assert (AudioEngine:start (false) == 0, "the Dummy backend did not start")
assert (create_session (dir, name, 48000), "could not create the session")

local master = Session:master_out ()
local audio = ARDOUR.DataType ("audio")
while master:n_inputs ():n_audio () < channels do
	assert (master:input ():add_port ("", nil, audio) == 0, "could not add a master input")
end
while master:n_outputs ():n_audio () < channels do
	assert (master:output ():add_port ("", nil, audio) == 0, "could not add a master output")
end
-- A mono track feeds the left master input only.
local trackOutputs = channels

local tracks = Session:new_audio_track (channels, trackOutputs, nil, 1, "T",
                                        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
assert (track:n_inputs ():n_audio () == channels)

track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
-- The Dummy backend runs faster than real time, but not exactly as fast as its driver's name says.
while Session:transport_sample () < seconds * 48000 do
	sleep (0.05)
end
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (0.5)

local regions = 0
for region in track:to_track ():playlist ():region_list ():iter () do
	local audioRegion = region:to_audioregion ()
	audioRegion:set_fade_in_active (false)
	audioRegion:set_fade_out_active (false)
	regions = regions + 1
	print ("region", region:length ():samples ())
end
assert (regions == 1, "expected one recorded region, found " .. regions)

for route in Session:get_routes ():iter () do
	route:panner_shell ():set_bypassed (true)
	print ("route", route:name (), route:n_inputs ():n_audio (), route:n_outputs ():n_audio ())
end

Session:save_state ("", false, false, false, false, false)
close_session ()
