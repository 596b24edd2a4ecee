/*
 * Plays an animation table sequence by turning one running time into a key time for each node's
 * own track. Set and Advance change that time and invalidate the nodes; Apply and GetWeight then
 * convert it through GetKeyTime and sample the track. Event queries map the same time through the
 * record that owns the window. The sequence is not freed here and must sit in a checked table,
 * because lookups walk neighbouring records.
 */
#include "engine/mesh/key_sequence_xform.h"

#include "engine/core/key_sequence.h"
#include "engine/mesh/animation_table.h"
#include "engine/mesh/xform_node.h"

#include <cmath>
#include <cstdio>

namespace {

// Events do not fire in the first moments of a sequence.
constexpr float kEventStartTime = 0.05f;

} // namespace

CKeySequenceXForm::CKeySequenceXForm() {
    kind = KindKeySequence;
    operandCount = 0;
}

const char* CKeySequenceXForm::GetDescription() {
    if (sequence)
        std::snprintf(s_description, sizeof s_description, "Key Sequence XForm, \"%.*s\"",
                      static_cast<int>(sizeof sequence->name), sequence->name);
    else
        std::snprintf(s_description, sizeof s_description, "Key Sequence XForm");
    return s_description;
}

void CKeySequenceXForm::Set(const AnimSequence* seq, float t, float r) {
    sequence = seq;
    time = t;
    rate = r;
    InvalidateNodes();
}

bool CKeySequenceXForm::GetKeyTime(const CXFormNode* node, float& keyTime) const {
    if (!sequence) {
        keyTime = time;
        return true;
    }
    const AnimSequence* clip = sequence->FindChild(AnimSequence::kTransformClip, 0);
    if (!clip)
        return false;
    // A clip starting at frame 10 with 30 frames per second gives frame 25 at a mapped time of 0.5
    // s; timeScale then converts that to the track's key time.
    keyTime = node->track->timeScale * (static_cast<float>(clip->startFrame) + clip->MapTime(time) * clip->frameRate);
    return true;
}

void CKeySequenceXForm::Apply(COrientation* out, CXFormNode* node, std::uint32_t) {
    float keyTime = 0.0f;
    if (node->track && GetKeyTime(node, keyTime))
        node->track->EvaluateTransform(keyTime, out);
}

float CKeySequenceXForm::GetWeight(CXFormNode* node, std::uint32_t) {
    float keyTime = 0.0f;
    // Without a sequence the weight stays 1, although GetKeyTime would succeed there with the raw
    // time.
    if (!node->track || !sequence || !GetKeyTime(node, keyTime))
        return 1.0f;
    return node->track->EvaluateScalar(keyTime);
}

void CKeySequenceXForm::Advance(float dt) {
    if (rate == 0.0f)
        return;
    time += dt * rate;
    InvalidateNodes();
}

float CKeySequenceXForm::IsEventActive(std::uint32_t eventId) const {
    if (!sequence || time < kEventStartTime)
        return 0.0f;
    const AnimSequence* event = nullptr;
    for (std::uint32_t occ = 0;; ++occ) {
        const AnimSequence* e = sequence->FindChild(AnimSequence::kEventWindow, occ);
        if (!e)
            return 0.0f;
        if (e->eventId == eventId) {
            event = e;
            break;
        }
    }
    // The clip the window times against: the nearest record before it that is no window. The
    // walk stays within the sequence's own records.
    const AnimSequence* owner = event;
    // For the records clip, window A, window B, the walk from B stops at A, and the decrement
    // further down reaches the clip.
    while (owner != sequence && owner[-1].kind == AnimSequence::kEventWindow)
        --owner;
    if (owner == sequence && owner->kind == AnimSequence::kEventWindow)
        return 0.0f;
    if (owner != sequence)
        --owner;
    const double f = static_cast<double>(owner->startFrame) +
                     static_cast<double>(owner->MapTimeWithMode(time, event->mode)) * owner->frameRate;
    // Written so that NaN fails too; the cast below is undefined outside the 32-bit range.
    if (!(f >= 0.0) || f >= 4294967296.0)
        return 0.0f;
    const std::uint32_t frame = static_cast<std::uint32_t>(f);
    // The end is exclusive: start 12 with count 3 covers frames 12, 13 and 14.
    return event->startFrame <= frame && frame < event->startFrame + event->frameCount ? 1.0f : 0.0f;
}

float CKeySequenceXForm::GetSequenceLength() const {
    return sequence ? sequence->length : 0.0f;
}
