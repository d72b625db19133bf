// Video layer, text-mode queries. The desktop platform never leaves text mode
// for the terminal: the screen image goes to the desktop program instead, so
// messages may always be printed and forcing text mode does nothing.
#include "platform/video/video.h"

int video_is_text() { return 1; }

void video_force_text() {}
