// Includes a header of a higher layer.
#pragma once
#include "platform/Exception.h"
#include "container/SingleFileSystem.h"
