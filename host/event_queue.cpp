#include "event_queue.h"

#include <algorithm>

void SeEventQueue::set_origin(uint32_t origin) {
    m_origin = origin;
    const auto by_distance = [this](const SeEvent& a, const SeEvent& b) { return nearer(a, b); };
    // A block start moving on by a block keeps the order; a jump of the clock may not.
    if (!std::is_sorted(m_events.begin(), m_events.end(), by_distance)) {
        std::stable_sort(m_events.begin(), m_events.end(), by_distance);
    }
}

void SeEventQueue::push(const SeEvent& event) {
    auto at = std::upper_bound(m_events.begin(), m_events.end(), event,
                               [this](const SeEvent& a, const SeEvent& b) { return nearer(a, b); });
    m_events.insert(at, event);
}

SeEvent SeEventQueue::pop() {
    SeEvent event = m_events.front();
    m_events.pop_front();
    return event;
}
