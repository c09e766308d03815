// The three archive steps of a run, as the run loop calls them. Each returns only when it
// succeeded; a failure ends the process with status 1.
#pragma once

void unzip_inputs();
void record_initial_files();
void zip_outputs();
