// The host uses the public header and platform/ only.
#include "host/Script.h"
#include "platform/Files.h"
#include "plugin/veVazevidApi.h"
#include "files/ZUZFileCtrl.h"
