// What ends a program that lets an exception escape, on any thread: one line
// on standard error and exit code 101, as any other stop, instead of an abort.
#pragma once

#include <string>

namespace os {

// Installs the handler for the whole process; `program` starts the line
// ("{program} stopped: {what}").
void stop_on_uncaught_exceptions(std::string program);

}  // namespace os
