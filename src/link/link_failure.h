#pragma once

#include <QString>

// Why a connection could not be made or did not last, in the system's words.
struct LinkFailure {
  enum Kind {
    Refused,       // nothing listens on the port
    NotFound,      // the name stands for no address
    Closed,        // the device closed or reset the connection
    NoDescriptor,  // the limit on open files: no socket could be made
    TimedOut,      // the lookup and the connect took longer than they may
    Other,
  };
  Kind kind = Other;
  QString reason;
};
