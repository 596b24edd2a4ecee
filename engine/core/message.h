#pragma once
// Wire records of the world's messages and connection events.

#include <cstddef>
#include <cstdint>

// The packed 7-byte head of every message, followed by its payload.
#pragma pack(push, 1)
struct MessageHeader {
    std::uint16_t size;    // total size, head included
    std::int32_t targetId; // object ID
    std::uint8_t type;     // 2 create, 3 state, 8 destroy, others the target's own
};
// The 16-byte start of every create and state message.
struct StateMessageHead {
    MessageHeader header;
    std::uint32_t stepCount;  // the sender world's step count
    std::uint8_t objectClass; // factory type 1..7
    std::int32_t ownerId;
};
#pragma pack(pop)
static_assert(sizeof(MessageHeader) == 7);
static_assert(sizeof(StateMessageHead) == 16);

enum : std::uint8_t { MSG_CREATE = 2, MSG_STATE = 3, MSG_DESTROY = 8 };

// The 8-byte connection event.
struct NetEvent {
    std::uint32_t code; // 0 connection lost
    std::uint32_t connectionId;
};
static_assert(sizeof(NetEvent) == 8);

// Destinations of CGameWorld::SendMessage.
enum : std::int32_t {
    DEST_LOCAL = -1,   // this machine (on a client: the host)
    DEST_UNKNOWN = -2, // a connection not known yet
    DEST_REMOTE = -3,  // every remote player
    DEST_ALL = 0,      // every player, this machine included
};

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
