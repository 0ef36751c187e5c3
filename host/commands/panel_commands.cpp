/*
 * Registers the drawing, recording, link and serial script commands; recording shares the drawing
 * session that render registration returns.
 */
#include "panel_commands.h"

#include "link_commands.h"
#include "recording_commands.h"
#include "render_commands.h"
#include "serial_commands.h"

namespace host {

void registerPanelCommands(ScriptRunner &script)
{
    registerRecordingCommands(script, render::registerRenderCommands(script));
    link::registerLinkCommands(script);
    link::registerSerialCommands(script);
}

} // namespace host
