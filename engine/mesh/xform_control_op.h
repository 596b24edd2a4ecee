#pragma once
// CXFormControlOp: one operation of a transform node's operand stack. An operation may sit on
// the stacks of many nodes at once (one element of its node list per stack entry); it evaluates
// per node, so a whole tree shares one clock.

#include <cstdint>
#include <vector>

struct COrientation;
class CXFormNode;

class CXFormControlOp {
public:
    enum : std::uint32_t { KindMarker = 0, KindKeySequence = 3, KindAutoBlend = 5 };

    CXFormControlOp();
    CXFormControlOp(const CXFormControlOp&) = delete;
    CXFormControlOp& operator=(const CXFormControlOp&) = delete;

    // Text for debugging, formatted into one buffer shared by all operations: valid until the
    // next description is asked for.
    virtual const char* GetDescription();
    virtual void Apply(COrientation* out, CXFormNode* node, std::uint32_t stackIndex) = 0;
    virtual float GetWeight(CXFormNode* node, std::uint32_t stackIndex) = 0;
    virtual void Advance(float dt);
    // Takes the operation off every stack that still holds it, with the operands below it.
    virtual ~CXFormControlOp();

    // Every change of the operation's clock comes through here.
    void InvalidateNodes();

    std::uint32_t kind = 0;
    std::uint32_t operandCount = 0;
    std::uint8_t wholeTree = 0; // drives the subtree of nodes.front(): invalidation runs once from it
    std::vector<CXFormNode*> nodes;

protected:
    static char s_description[256];
};
