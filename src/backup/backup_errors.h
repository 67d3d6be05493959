// Exceptions of the backup and restore engines. Each carries the text a user sees.
#pragma once

#include "platform/errors.h"

namespace korvex {

// The user pressed cancel on the progress display.
class EUserCanceled : public Error {
 public:
  using Error::Error;
};

// The logon dialogue ran out of attempts.
class EManyWrongAnswers : public Error {
 public:
  using Error::Error;
};

// The user declined to give logon data.
class EUserRejectQuest : public Error {
 public:
  using Error::Error;
};

// The archive does not hold what a backup of this program holds.
class EBadBackupStructure : public Error {
 public:
  using Error::Error;
};

// The archive's description file is wrong.
class EBadArchivIniFile : public Error {
 public:
  using Error::Error;
};

}  // namespace korvex
