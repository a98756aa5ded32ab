#pragma once

namespace km::app {

// Tells assistive technology that the interface file's widgets with the dynamic property
// "decorative" (a separator line) are decoration, not content to read out.
void hideDecorationFromAssistiveTechnology();

}  // namespace km::app
