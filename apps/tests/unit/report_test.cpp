// The summary's pieces: the molecular label names the cross-section used
// and where it came from, and the wavelength only when one was given.
#include "pipeline.h"
#include "report.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Report, MolecularLabelNamesWhatWasUsed)
{
    kr::Retrieval r;
    r.cross_section.x1e5 = 6.1e-23;
    r.cross_section.source = "given (--cross-section)";
    kr::Settings s; // the default wavelength, never asked for
    s.cross_section_mode = kr::CrossSectionMode::given;
    s.cross_section = 6.1e-28;
    EXPECT_EQ(kr::molecular_label(r, s, false),
              "cross-section 6.1e-28 cm^2 sr^-1 (given (--cross-section))");
    s.wavelength = 10640.0;
    EXPECT_EQ(kr::molecular_label(r, s, true).rfind("1064 nm, cross-section 6.1e-28", 0), 0u);
}

} // namespace
