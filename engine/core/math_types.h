#pragma once
// All the shared math value types in one include.

#include "engine/core/box.h"
#include "engine/core/color.h"
#include "engine/core/matrix.h"
#include "engine/core/matrix4.h"
#include "engine/core/orientation.h"
#include "engine/core/quaternion.h"
#include "engine/core/scalar.h"
#include "engine/core/vector.h"
