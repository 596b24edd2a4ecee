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

void CBoundedObject::Reserved() {}

CBoundedObject::~CBoundedObject() {
    // RemoveObject edits the membership list, so work from a copy.
    std::vector<COctree*> trees = octreeMembership;
    for (COctree* tree : trees)
        tree->RemoveObject(this);
    octreeMembership.clear();
    while (linkChain) {
        BoundedObjectLink* link = linkChain;
        linkChain = link->next;
        link->target = nullptr;
        link->next = nullptr;
    }
}

void CBoundedObject::SetCategoryFlags(bool a, bool b, bool c, bool castShadows, bool receiveShadows) {
    const bool on[5] = {a, b, c, castShadows, receiveShadows};
    const std::uint32_t bits[5] = {0x200, 0x2000, 0x400, 0x1000, 0x800};
    for (int i = 0; i < 5; ++i) {
        if (on[i])
            categoryFlags |= bits[i];
        else
            categoryFlags &= ~bits[i];
    }
}

void CBoundedObject::AddLink(BoundedObjectLink* link) {
    if (!link || link->target == this)
        return;
    if (link->target)
        link->target->RemoveLink(link);
    link->target = this;
    link->next = linkChain;
    linkChain = link;
}

bool CBoundedObject::RemoveLink(BoundedObjectLink* link) {
    for (BoundedObjectLink** p = &linkChain; *p; p = &(*p)->next) {
        if (*p == link) {
            *p = link->next;
            link->target = nullptr;
            link->next = nullptr;
            return true;
        }
    }
    return false;
}
