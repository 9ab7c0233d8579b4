// One profile through the pipeline: a text file or the built-in model.
#ifndef KAVO_RETRIEVE_RUN_PROFILE_H
#define KAVO_RETRIEVE_RUN_PROFILE_H

#include "options.h"
#include "output/output_file.h"
#include "pipeline.h"
#include "report.h"
#include "synthetic.h"

namespace kr {

// Reads the profile, retrieves it, prints the summary and writes the
// outputs; returns the exit status (3 for warnings with --strict).
int run_profile(const Options &o);

// The CSV and the plot of one retrieved profile, written into outputs
// (committed by the caller); truth: the built-in model's, drawn beside the
// retrieval, or null.
void write_profile_outputs(const Options &o, const InputRecord &info, const Retrieval &r,
                           const Settings &s, const Synthetic *truth, OutputSet &outputs);

// "wrote: FILE ..." for the outputs actually written.
void print_written(const Options &o);

} // namespace kr

#endif
