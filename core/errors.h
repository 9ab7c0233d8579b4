// The two kinds of failure kavo-retrieve reports, and their exit statuses.
#ifndef KAVO_RETRIEVE_ERRORS_H
#define KAVO_RETRIEVE_ERRORS_H

#include <stdexcept>

namespace kr {

// A bad command line: reported with a pointer to --help, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bad input data, or settings that do not fit the data: exit status 1.
// The message names the file, line, field or setting and what was expected.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An input whose reading or retrieval does not fit in memory (a failed
// allocation), named as any bad input is and with exit status 1; across
// the C API it is KR_STATUS_RESOURCE.
struct InputTooLarge : InputError {
    using InputError::InputError;
};

} // namespace kr

#endif
