#pragma once

// Resource ids of corvane-agent.exe, shared with its .rc file.
#define CORVANE_APP_ICON 1
