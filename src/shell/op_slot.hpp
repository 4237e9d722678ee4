// Operation slots: the atomic cell through which a long operation of one kind
// is started, superseded and cancelled. 0 means none runs; ids are never 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

using OpSlot = std::shared_ptr<std::atomic<uint64_t>>;

inline OpSlot make_slot() { return std::make_shared<std::atomic<uint64_t>>(0); }

// What a worker keeps: its slot and its own id. It goes on while `live()`.
struct OpToken {
    OpSlot slot;
    uint64_t id = 0;
    bool live() const { return slot && slot->load() == id; }
};

// Stores `id` in the slot (a start, or 0 for a cancel) and hands back the
// token a worker compares against.
inline OpToken op_start(const OpSlot& slot, uint64_t id) {
    slot->exchange(id);
    return OpToken{slot, id};
}
inline void op_cancel(const OpSlot& slot) { slot->exchange(0); }

// A token that always stays live: for callers that must get a result.
inline OpToken op_always() {
    auto slot = make_slot();
    slot->store(1);
    return OpToken{slot, 1};
}
