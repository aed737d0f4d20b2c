-- ardour7-lua add-plugin.lua DIR NAME FORMAT PLUGIN STRICT
-- Opens the session, sets the track's strict I/O (1 or 0), inserts the plug-in named PLUGIN (its name,
-- or its URI for an LV2) in FORMAT (vst2, vst3 or lv2) as the track's first plug-in and saves. Prints
-- how Ardour configured it, the track's outputs before the insertion included:
--   configuration TRACK_IN TRACK_OUT PLUGIN_IN PLUGIN_OUT NATURAL_IN NATURAL_OUT INSTANCES TRACK_OUT_BEFORE
local dir, name, format, pluginName, strict = arg[1], arg[2], arg[3], arg[4], arg[5] == "1"

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
backend:set_buffer_size (1024)
assert (AudioEngine:start (false) == 0, "the Dummy backend did not start")
assert (load_session (dir, name), "could not load the session")

local track = Session:route_by_name ("T")
assert (not track:isnil (), "no track T")
track:set_strict_io (strict)
local outputsBefore = track:n_outputs ():n_audio ()

local types = { vst2 = ARDOUR.PluginType.LXVST, vst3 = ARDOUR.PluginType.VST3, lv2 = ARDOUR.PluginType.LV2 }
local plugin = ARDOUR.LuaAPI.new_plugin (Session, pluginName, types[format], "")
assert (not plugin:isnil (), "Ardour does not know the " .. format .. " plug-in " .. pluginName .. " (scanned?)")
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "Ardour refused to insert the plug-in")

local insert = plugin:to_plugininsert ()
print ("configuration", track:n_inputs ():n_audio (), track:n_outputs ():n_audio (),
       insert:input_streams ():n_audio (), insert:output_streams ():n_audio (),
       insert:natural_input_streams ():n_audio (), insert:natural_output_streams ():n_audio (),
       insert:get_count (), outputsBefore)

-- A track that grew outputs has new panning: keep the master bus a plain sum of its inputs.
for route in Session:get_routes ():iter () do
	route:panner_shell ():set_bypassed (true)
end

Session:save_state ("", false, false, false, false, false)
close_session ()
