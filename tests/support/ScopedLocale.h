#pragma once

#include <clocale>
#include <locale>
#include <string>

// Puts a locale in force for both C (setlocale) and C++ (std::locale::global) for the life of the
// object and restores the previous ones after. active() is false when the locale is not installed.
class ScopedLocale
{
public:
    explicit ScopedLocale (const char* name)
        : previousC (std::setlocale (LC_ALL, nullptr))
    {
        if (std::setlocale (LC_ALL, name) == nullptr)
            return;
        try
        {
            std::locale::global (std::locale (name));
            inForce = true;
        }
        catch (const std::runtime_error&)
        {
            std::setlocale (LC_ALL, previousC.c_str());
        }
    }

    ~ScopedLocale()
    {
        std::setlocale (LC_ALL, previousC.c_str());
        std::locale::global (previousCpp);
    }

    ScopedLocale (const ScopedLocale&) = delete;
    ScopedLocale& operator= (const ScopedLocale&) = delete;

    bool active() const noexcept { return inForce; }

private:
    std::string previousC;
    std::locale previousCpp;
    bool inForce = false;
};
