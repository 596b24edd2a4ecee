#pragma once
// Wire records of the world's messages and connection events.

#include "engine/core/byte_io.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What a message means; the world handles these three, every other value belongs to the
// target object's class.
enum : std::uint8_t { MSG_CREATE = 2, MSG_STATE = 3, MSG_DESTROY = 8 };

// Object factory types: the class byte of create and state messages.
enum : std::uint8_t {
    OBJECT_TYPE_SESSION_MANAGER = 1,
    OBJECT_TYPE_LEVEL = 2,
    OBJECT_TYPE_PLAYER = 3,
    OBJECT_TYPE_TEAM = 4,
    OBJECT_TYPE_VEHICLE = 5,
    OBJECT_TYPE_CREATURE = 6,
    OBJECT_TYPE_PICKUP_ITEM = 7,
    OBJECT_TYPE_FIRST = OBJECT_TYPE_SESSION_MANAGER,
    OBJECT_TYPE_LAST = OBJECT_TYPE_PICKUP_ITEM,
};

// The packed 7-byte head of every message, followed by its payload. Messages travel as bytes
// and are handed around as pointers to their head; their fields are read and written through
// Read and Write, never through the pointer.
#pragma pack(push, 1)
struct MessageHeader {
    static constexpr std::uint16_t kSize = 7;

    std::uint16_t size;    // total size, head included
    std::int32_t targetId; // object ID
    std::uint8_t type;     // MSG_*, or the target's own

    static MessageHeader Read(ByteReader& in) {
        MessageHeader h{};
        h.size = in.U16();
        h.targetId = in.I32();
        h.type = in.U8();
        return h;
    }
    void Write(ByteWriter& out) const {
        out.U16(size);
        out.I32(targetId);
        out.U8(type);
    }
};

// The 16-byte start of every create and state message; the class payload follows.
struct StateMessageHead {
    static constexpr std::uint16_t kSize = 16;

    MessageHeader header;
    std::uint32_t stepCount;  // the sender world's step count
    std::uint8_t objectClass; // OBJECT_TYPE_*
    std::int32_t ownerId;

    static StateMessageHead Read(ByteReader& in) {
        StateMessageHead h{};
        h.header = MessageHeader::Read(in);
        h.stepCount = in.U32();
        h.objectClass = in.U8();
        h.ownerId = in.I32();
        return h;
    }
    void Write(ByteWriter& out) const {
        header.Write(out);
        out.U32(stepCount);
        out.U8(objectClass);
        out.I32(ownerId);
    }
};
#pragma pack(pop)
static_assert(sizeof(MessageHeader) == MessageHeader::kSize);
static_assert(sizeof(StateMessageHead) == StateMessageHead::kSize);

// The head of a message as read from its bytes.
inline MessageHeader ReadMessageHeader(const MessageHeader* message) {
    ByteReader in(message, MessageHeader::kSize);
    return MessageHeader::Read(in);
}

// A reader over the whole of a message, as long as its head's size field says (never less
// than the head itself, which every message pointer carries).
inline ByteReader MessageReader(const MessageHeader* message) {
    const std::uint16_t size = ReadMessageHeader(message).size;
    return ByteReader(message, size < MessageHeader::kSize ? MessageHeader::kSize : size);
}

// Hands bytes built with a ByteWriter to the operations that take a message. The head is
// packed (alignment 1), so any byte address holds one.
inline const MessageHeader* AsMessage(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const MessageHeader*>(bytes.data());
}

// The 8-byte connection event.
struct NetEvent {
    std::uint32_t code; // NET_EVENT_CONNECTION_LOST or another
    std::uint32_t connectionId;
};
static_assert(sizeof(NetEvent) == 8);
enum : std::uint32_t { NET_EVENT_CONNECTION_LOST = 0 };

// Destinations of CGameWorld::SendMessage.
enum : std::int32_t {
    DEST_LOCAL = -1,   // this machine (on a client: the host)
    DEST_UNKNOWN = -2, // a connection not known yet
    DEST_REMOTE = -3,  // every remote player
    DEST_ALL = 0,      // every player, this machine included
};
// The connection ID of a player whose connection is not known yet, or was lost.
constexpr std::uint32_t UNASSIGNED_CONNECTION = static_cast<std::uint32_t>(DEST_UNKNOWN);

// Network modes of the world.
enum : std::int32_t { NET_SINGLE_PLAYER = 1, NET_HOST = 2, NET_CLIENT = 4 };

class CMessageReceiver {
public:
    virtual ~CMessageReceiver() = default;
    virtual bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) = 0;
    virtual void ReceiveEvent(const NetEvent* event) = 0;
};

// How the network layer hands over what arrived: the message is taken only when its size
// field matches the bytes that came (and holds at least the head); otherwise it is dropped
// with a debug line. Returns what the receiver answered.
bool DeliverReceivedMessage(CMessageReceiver* receiver, std::int32_t from, const void* data, std::size_t length);
