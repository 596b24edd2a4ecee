#include "engine/ui/art_set.h"

CArtsetSprite::CArtsetSprite(CArtset& owner, std::uint32_t entryOffset, std::uint8_t* data)
    : entry(entryOffset), base(data), m_owner(&owner) {}

void CArtsetSprite::SetFrame(int) {}
void CArtsetSprite::Advance(float) {}
int CArtsetSprite::GetWidth() {
    return 0;
}
int CArtsetSprite::GetHeight() {
    return 0;
}
int CArtsetSprite::GetHotSpotX() {
    return 0;
}
int CArtsetSprite::GetHotSpotY() {
    return 0;
}
ImageRect* CArtsetSprite::GetBounds(ImageRect* out) {
    return out;
}
bool CArtsetSprite::Draw(SurfaceDesc*, int, int, bool) {
    return false;
}
bool CArtsetSprite::HitTest(int, int) {
    return false;
}
bool CArtsetSprite::GetHitRect(ImageRect*) {
    return false;
}
void CArtsetSprite::Rebase(std::uint8_t* newBase) {
    base = newBase;
}
std::string CArtsetSprite::GetName() const {
    return {};
}

CArtset::CArtset() = default;
CArtset::~CArtset() {
    for (CArtsetSprite* s : sprites)
        delete s;
}
bool CArtset::Load(const char*) {
    return false;
}
bool CArtset::Open(const char*) {
    return false;
}
bool CArtset::ReadChunk(std::uint32_t) {
    return false;
}
bool CArtset::MapFile(const char*) {
    return false;
}
CArtsetSprite* CArtset::CreateSprite(const char*) {
    return nullptr;
}
CArtsetSprite* CArtset::CreateRandomSprite() {
    return nullptr;
}
void CArtset::Reload() {}
void CArtset::Close() {}
int CArtset::GetEntryCount() const {
    return 0;
}
