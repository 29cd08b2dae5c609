// The host's queue of timed events, ordered by their distance from an origin on the sample clock
// (the start of the block being run), first-in first-out among equal times.
//
// The clock is an unsigned 32-bit count that wraps after 2^32 samples (about 25 hours at 48 kHz),
// so time stamps are never compared directly: an event's place is its time minus the origin,
// taken modulo 2^32. That distance read as a signed number puts the events up to 2^31 - 1 samples
// ahead of the origin in time order, even where the clock wraps between them, and the events
// behind the origin (overdue ones, which the block driver delivers at once) before them.
// The owner (HostInstance) reads and writes it on its own thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "se_contract.h"

class SeEventQueue {
public:
    // Moves the origin; the queue re-sorts if an event's place changed (one far behind the old
    // origin may now lie ahead of the new one).
    void set_origin(uint32_t origin);
    uint32_t origin() const { return m_origin; }
    // The event's distance from the origin in samples; negative for an event behind it.
    int32_t offset_of(const SeEvent& event) const {
        return static_cast<int32_t>(event.time_stamp - m_origin);
    }

    // After every event at the same or a nearer distance: equal times keep their arrival order.
    void push(const SeEvent& event);
    bool empty() const { return m_events.empty(); }
    size_t size() const { return m_events.size(); }
    const SeEvent& front() const { return m_events.front(); }
    SeEvent pop();
    void clear() { m_events.clear(); }

private:
    bool nearer(const SeEvent& a, const SeEvent& b) const { return offset_of(a) < offset_of(b); }

    std::deque<SeEvent> m_events;
    uint32_t m_origin = 0;
};
