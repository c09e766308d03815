// Which relative paths take a name the slot relies on, spelled as Windows would still find it.
#include "wrapper/slot_names.h"

#include <gtest/gtest.h>

#include "wrapper/job_desc.h"

namespace {

SLOT_NAMES job_names() {
  JOB_DESC job;
  TASK_DESC task;
  task.application = "solver.exe";
  task.stdout_filename = "out.txt";
  task.checkpoint_filename = "state/ckpt.dat";
  task.fraction_done_filename = "progress";
  job.tasks.push_back(task);
  TASK_DESC daemon;
  daemon.application = "bin\\watch.exe";
  daemon.stderr_filename = "C:\\elsewhere\\log.txt";  // outside the slot
  job.daemons.push_back(daemon);
  TASK_DESC far;
  far.application = "$PROJECT_DIR/tool.exe";
  far.stdout_filename = "../up.txt";
  job.tasks.push_back(far);
  job.unzip_filenames = {"input.zip", "more.zip"};
  job.zip_filename = "results.zip";
  SLOT_NAMES names;
  add_control_names(names);
  add_job_names(names, job);
  add_slot_name(names, "wrapper_7.2_windows_x86.exe");
  return names;
}

TEST(SlotNames, KeyIsTheFileSystemsSpelling) {
  struct { const char* path; const char* key; } cases[] = {
      {"job.xml", "JOB.XML"},          {"Job.Xml. . ", "JOB.XML"},
      {"./a//b\\c", "A/B/C"},          {"dir./file ", "DIR/FILE"},
      {"a/.../b", "A/B"},              {"../x", "../X"},
      {"", ""},                        {"./", ""},
  };
  for (auto& c : cases) EXPECT_EQ(c.key, slot_name_key(c.path)) << c.path;
}

TEST(SlotNames, TakenNamesInEverySpelling) {
  SLOT_NAMES names = job_names();
  struct { const char* path; bool taken; } cases[] = {
      // The slot's own files, in other cases and with what Windows drops.
      {"job.xml", true}, {"JOB.XML", true}, {"job.xml.", true}, {"./Init_Data.xml", true},
      {"wrapper_checkpoint.txt", true}, {"WRAPPER_CHECKPOINT_TEMP.TXT", true},
      {"initial_file_list", true}, {"initial_file_list_temp", true}, {"stderr.txt", true},
      {"temp.zip", true}, {"DbgHelp.dll", true}, {"trickle_up.xml", true},
      // Every marker, lock and upload name, known or not.
      {"tarvo_finish_called", true}, {"TARVO_LOCKFILE", true}, {"tarvo_anything", true},
      {"tarvo_ufs_result.dat", true},
      // The job's programs and files, its inputs and output, and the wrapper's program.
      {"SOLVER.EXE", true}, {"bin/watch.exe", true}, {"BIN\\WATCH.EXE", true},
      {"out.txt", true}, {"state/CKPT.DAT", true}, {"progress", true}, {"Input.Zip", true},
      {"more.zip", true}, {"results.zip", true}, {"WRAPPER_7.2_WINDOWS_X86.EXE", true},
      // A directory in a taken name's place.
      {"stderr.txt/x", true}, {"tarvo_lockfile/", true}, {"job.xml/a/b", true},
      {"state/ckpt.dat/x/y/z", true}, {"a/b/c/d/e/f/g/h", false},
      // Short spellings, Windows' numbered ones and Wine's hashed ones.
      {"WRAPPE~1.TXT", true}, {"wrappe~2.txt", true}, {"WRAP~K3F.TXT", true},
      {"INITIA~1", true}, {"TARVO_~1", true}, {"TARVO~1", true}, {"SOLVER~1.EXE", true},
      {"BIN/WATCH~1.EXE", true},
      // Other names, and names that only look like them.
      {"result.txt", false}, {"job.xml.txt", false}, {"xjob.xml", false}, {"sub/job.xml", false},
      {"state", false}, {"state/other.dat", false}, {"bin", false}, {"tarvo", false},
      {"data/tarvo_x", false}, {"tool.exe", false}, {"log.txt", false}, {"up.txt", false},
      {"WRAPPE~1.DAT", false}, {"DATA~1.TXT", false}, {"~1.TXT", false},
      {"SOLVER~1.EXE/x", true}, {"OTHER~1/WATCH~1.EXE", false}, {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(c.taken, slot_name_taken(names, c.path)) << c.path;
}

TEST(SlotNames, ShortSpellings) {
  struct { const char* component; const char* long_name; bool could; } cases[] = {
      {"WRAPPE~1.TXT", "WRAPPER_CHECKPOINT.TXT", true},
      {"MYFILE~1.TEX", "MY FILE.TEXT", true},  // spaces dropped, extension cut to three
      {"MYFILE~1.TXT", "MY FILE.TEXT", false},
      {"A_B~1", "A+B.C.D", false},  // the extension is the last dot's
      {"A_B~1.D", "A+B.C.D", true},
      {"_~1.TXT", "\xc3\xa9t\xc3\xa9.txt", false},  // keys are upper case: .TXT
      {"_~1.TXT", "\xc3\xa9T\xc3\xa9.TXT", true},
      {"LONGNAME~1.TXT", "LONGNAMEX.TXT", false},   // no short name is that long
      {"WRAPPE1.TXT", "WRAPPER_CHECKPOINT.TXT", false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.could, could_be_short_name(c.component, c.long_name)) << c.component;
  }
}

}  // namespace
