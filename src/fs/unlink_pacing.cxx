// When a removal unlinks files one at a time and when through the ring.
#include "unlink_pacing.h"

#include <algorithm>

#include "descriptors.h"
#include "ring.h"

// Tallies the unlinks made one at a time and, once enough were slow, asks for a ring, then counts
// spare descriptors once to bound the directories waiting open.
Unlink_Means system_means() {
  return {ring_available, spare_descriptors};
}

bool Unlink_Pacing::through_ring_after(std::chrono::steady_clock::duration took,
                                       size_t open_waiting) {
  ++unlinks_;
  slow_unlinks_ += took > kSlowUnlink;
  // Eight slow of sixteen pass, eight of seventeen do not.
  return slow_unlinks_ >= 8 && slow_unlinks_ * 2 >= unlinks_ && means_.ring_available() &&
         enough_descriptors(open_waiting);
}

bool Unlink_Pacing::enough_descriptors(size_t open_waiting) {
  if (!counted_) {
    counted_ = true;
    size_t spare = means_.spare_descriptors();
    // Unsigned, so a plain subtraction would wrap.
    size_t usable = spare > kWorkingDescriptors ? spare - kWorkingDescriptors : 0;
    // With 3 waiting and 5 spare, 3 + 1 = 4.
    waiting_bound_ = std::min(kOpenWaiting, open_waiting + usable);
  }
  return waiting_bound_ >= kFewestWaiting;
}
