#pragma once
#include <stdexcept>

namespace base {

// Every failure of reading data that came from outside the program (an archive, a
// member, an image, a manifest) derives from this; what() is the text the user sees
// in the error box.
class TDataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace base
