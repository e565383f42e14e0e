#pragma once
// The single-instance plug-in: the first launch of the application becomes the running instance;
// a later launch hands its working directory and arguments to it and ends with exit code 0.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transom/plugin.hpp"

namespace transom {

class ApplicationHandle;

// Called on the running instance's main loop once per accepted hand-off, with the forwarded
// argument list (the program path first) and the forwarded working directory.
using SecondInstanceCallback =
    std::function<void(const ApplicationHandle&, std::vector<std::string> args, std::string cwd)>;

// The plug-in "single-instance". Register it first: a launch that hands over ends the process
// inside its initialisation, before any later plug-in, the display or a window exists.
std::unique_ptr<Plugin> sole_instance_plugin(SecondInstanceCallback callback);

}  // namespace transom
