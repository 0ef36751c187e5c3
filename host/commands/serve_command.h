// gaugehost serve: the live panel in a browser (docs/serve.md).
#pragma once

namespace host {

// gaugehost serve [--panel FILE] [--port N] [--bind ADDR] [--rate FPS]
//                 [--ambient A] [--script FILE [--loop]]
// Exit status 0 after Ctrl-C or SIGTERM, 1 when the panel or the port
// cannot be had, 2 on a usage error.
int serveCommand(int argc, char **argv);

} // namespace host
