/*
 * Ties a bounded object to its octree and to the handles that refer to it. The handles form a
 * linked list headed in the object, so hooking and unhooking search nothing. The destructor leaves
 * the octree first, then empties the chain through UnhookHandle.
 */
#include "engine/core/bounded_object.h"

#include "engine/core/intersection.h"
#include "engine/core/octree.h"

CBoundedObject::CBoundedObject() {
    BoxClear(box);
}

bool CBoundedObject::Intersect(GenericIntersection& query) {
    return query.IntersectBox(box);
}

void CBoundedObject::Render(CSceneRendererInterface*) {}

void CBoundedObject::Reserved2(void*) {}

CBoundedObject::~CBoundedObject() {
    // Subclasses leave the octree themselves; one that did not must not leave dangling members.
    if (octree)
        octree->RemoveObject(this);
    octreeMembership.clear();
    octreeMembership.shrink_to_fit();
    // UnhookHandle moves the head on to the next handle through backLink, so the loop ends when
    // the chain is empty.
    while (handles)
        UnhookHandle(handles);
}

void CBoundedObject::SetCategoryFlags(bool a, bool b, bool c, bool d, bool e) {
    const bool on[4] = {a, b, c, d};
    const std::uint32_t bits[4] = {0x200, 0x2000, 0x400, 0x1000};
    for (int i = 0; i < 4; ++i) {
        if (on[i])
            categoryFlags |= bits[i];
        else
            categoryFlags &= ~bits[i];
    }
    if (e)
        categoryFlags = (categoryFlags | 0x800u) & ~0x10000000u;
    else
        categoryFlags = (categoryFlags & ~0x800u) | 0x10000000u;
}

void CBoundedObject::AddHandle(BoundedObjectHandle* handle, std::int32_t value) {
    if (!handle)
        return;
    UnhookHandle(handle);
    handle->value = value;
    handle->next = handles;
    handle->backLink = &handles;
    if (handles)
        handles->backLink = &handle->next;
    handles = handle;
}

void CBoundedObject::UnhookHandle(BoundedObjectHandle* handle) {
    if (!handle)
        return;
    // backLink holds the address of the head or of the previous handle's next, so the first handle
    // needs no special case.
    if (handle->backLink)
        *handle->backLink = handle->next;
    if (handle->next)
        handle->next->backLink = handle->backLink;
    handle->next = nullptr;
    handle->backLink = nullptr;
    handle->value = -1;
}
