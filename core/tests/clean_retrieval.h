// A retrieval of the clean built-in profile (no layer figures), checked to
// carry no warning: the tests of a warning change one figure of it and
// look at what the checks make of it.
#ifndef KR_TEST_CLEAN_RETRIEVAL_H
#define KR_TEST_CLEAN_RETRIEVAL_H

#include "pipeline.h"
#include "settings.h"

#include "builtin_profile.h"

#include <gtest/gtest.h>

namespace kr_test {

inline kr::Retrieval clean_retrieval()
{
    const kr::Settings s = builtin_settings(false);
    kr::Retrieval r = kr::retrieve(builtin_record(s), s);
    EXPECT_TRUE(r.warnings.empty());
    return r;
}

} // namespace kr_test

#endif
