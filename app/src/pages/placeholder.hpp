#pragma once
// What the page area shows before the first sample.

namespace mardelion {

// "Premier relevé en cours…" centred in the page area.
void first_sample_placeholder();

}  // namespace mardelion
