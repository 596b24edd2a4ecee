#pragma once
// Debug drawing through the scene renderer's lines.

#include "engine/core/color.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"

class CSceneRendererInterface;

constexpr int kDebugSphereSegments = 16;

// A sphere around the position as three circles (in the xy, xz and yz planes) of 16 segments
// each, drawn with DrawLine. Nothing without a renderer.
void DebugDrawSphere(CSceneRendererInterface* renderer, const TVector& position, float radius, TColor colour);
void DebugDrawSphere(CSceneRendererInterface* renderer, const COrientation& frame, float radius, TColor colour);
