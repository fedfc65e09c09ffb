/*
 * Checks that the working files and folders all derive from one program folder, and that creating
 * the folders harms nothing already there. ComputeWorkingPaths builds names only;
 * CreateWorkingFolders then touches the disk.
 */
#include "records/working_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::TempFolder;
using testing::WriteFile;

TEST(WorkingPaths, AreBuiltOnTheProgramFolderKeepingItsCase) {
  // Given without a trailing slash; the result has one, and so does each folder, because file
  // names are appended directly.
  WorkingPaths p = ComputeWorkingPaths("/srv/Mail/FILTER");
  EXPECT_EQ(p.program_folder, "/srv/Mail/FILTER/");
  EXPECT_EQ(p.settings_file, "/srv/Mail/FILTER/config.txt");
  EXPECT_EQ(p.blocked_sender_file, "/srv/Mail/FILTER/Blocked_Email_Adr.txt");
  EXPECT_EQ(p.blocked_word_file, "/srv/Mail/FILTER/Blocked_Words.txt");
  EXPECT_EQ(p.blocked_ip_file, "/srv/Mail/FILTER/Blocked_IPs.txt");
  EXPECT_EQ(p.grey_list_file, "/srv/Mail/FILTER/Greylist.txt");
  EXPECT_EQ(p.spool_folder, "/srv/Mail/FILTER/MSG-IN/");
  EXPECT_EQ(p.hold_folder, "/srv/Mail/FILTER/Recived_Emails/");
  EXPECT_EQ(p.protocol_folder, "/srv/Mail/FILTER/Protocol/");
}

TEST(WorkingPaths, ProgramFolderIsHomeOrTheExecutablesFolder) {
  EXPECT_EQ(ProgramFolder("/var/lib/corvane"), "/var/lib/corvane/");
  std::string own = ProgramFolder();
  EXPECT_EQ(own.back(), '/');
  // Ties the test to its own binary: an executable named corvane_tests has to lie in the folder
  // found.
  EXPECT_TRUE(std::filesystem::exists(own + "corvane_tests")) << own;
}

TEST(WorkingPaths, FoldersAreMadeOnceAndFailuresPassedOver) {
  TempFolder dir;
  WorkingPaths p = ComputeWorkingPaths(dir.Folder());
  // The spool exists with a mail in it beforehand, so a create step that failed on or emptied an
  // existing folder would show.
  std::filesystem::create_directory(p.spool_folder);
  WriteFile(p.spool_folder + "MSG_kept.eml", "kept");
  CreateWorkingFolders(p);
  EXPECT_TRUE(std::filesystem::is_directory(p.hold_folder));
  EXPECT_TRUE(std::filesystem::is_directory(p.protocol_folder));
  EXPECT_TRUE(std::filesystem::exists(p.spool_folder + "MSG_kept.eml"));

  // The parent "missing" does not exist either, so making the folders would take more than one
  // level.
  WorkingPaths nowhere = ComputeWorkingPaths(dir.Folder() + "missing/deeper");
  CreateWorkingFolders(nowhere);  // one level only: nothing made, nothing thrown
  EXPECT_FALSE(std::filesystem::exists(nowhere.spool_folder));
}

}  // namespace
}  // namespace corvane
