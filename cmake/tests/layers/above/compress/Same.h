// Includes a header of its own level and one below.
#pragma once
#include "crypto/ZUZPassword.h"
#include "platform/Files.h"
#include "CodecBuffer.h"
