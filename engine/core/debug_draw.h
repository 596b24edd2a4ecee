#pragma once
// Wire shapes for debugging views. Every shape computes its world points and hands each segment
// to the renderer's DrawLine, which draws it at once; nothing is queued or kept here. Every
// function draws nothing without a renderer.

#include "engine/core/box.h"
#include "engine/core/color.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"

class COctree;
class CSceneRendererInterface;
class CViewParameters;
struct SphereTreeNode;

constexpr int kDebugSphereSegments = 16;

// The 12 edges of the box.
void DebugDrawBox(CSceneRendererInterface* renderer, const TBox& box, TColor colour);
// The boxes of the octree's nodes, breadth first from the root. A node whose flags lack any bit
// of the mask is skipped with its whole subtree; a mask of 0 draws every node.
void DebugDrawOctree(CSceneRendererInterface* renderer, const COctree& octree, std::uint32_t mask, TColor colour);
// Three great circles of 16 segments in the frame's own XY, YZ and ZX planes, around its
// position. The position form uses the identity rotation.
void DebugDrawSphere(CSceneRendererInterface* renderer, const COrientation& frame, float radius, TColor colour);
void DebugDrawSphere(CSceneRendererInterface* renderer, const TVector& position, float radius, TColor colour);
// The leaf spheres of the tree, placed through the frame, in the leaf colour; the top node's
// sphere too in the inner colour when drawThisNode is set (a node without children always
// counts as a leaf). Inner spheres below the top are never drawn.
void DebugDrawSphereTree(CSceneRendererInterface* renderer, const SphereTreeNode* node, const COrientation& frame,
                         TColor innerColour, TColor leafColour, bool drawThisNode);
// Three axis-parallel lines of half length halfSize through the point, x first.
void DebugDrawPointCross(CSceneRendererInterface* renderer, const TVector& point, float halfSize, TColor colour);
// A shaft from start to start + length x direction (direction not normalised) and two barbs at
// the tip whose size depends on length only.
void DebugDrawArrow(CSceneRendererInterface* renderer, const TVector& start, const TVector& direction, float length,
                    TColor colour);
// A polyline along centre + radius (cos t axisA + sin t axisB) for t from startAngle to
// endAngle (radians), about five segments per radian and at least two; nothing unless
// startAngle < endAngle.
void DebugDrawArc(CSceneRendererInterface* renderer, const TVector& centre, const TVector& axisA, TVector axisB,
                  float radius, float startAngle, float endAngle, TColor colour);
// The 12 edges of the view volume between the near and the far rectangle.
void DebugDrawViewFrustum(CSceneRendererInterface* renderer, const CViewParameters& view, TColor colour);
