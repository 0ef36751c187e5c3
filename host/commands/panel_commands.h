// The script commands beyond the host core's scripting: panels, drawing and
// recording. Every gaugehost command that runs a script adds them.
#pragma once

namespace host {

class ScriptRunner;

void registerPanelCommands(ScriptRunner &script);

} // namespace host
