// Includes a header of its own layer.
#pragma once
#include "platform/Service.h"
