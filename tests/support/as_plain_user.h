#pragma once

// While one lives, this thread meets file permissions as a plain user does, also when the tests
// run as root: the capabilities that let root read and enter any folder are left out of its
// effective set, and given back at the end. Without it a folder of mode 000 reads fine as root.
class AsPlainUser {
 public:
  AsPlainUser();
  ~AsPlainUser();
  AsPlainUser(const AsPlainUser &) = delete;
  AsPlainUser &operator=(const AsPlainUser &) = delete;

 private:
  unsigned effective_[2] = {};
  bool changed_ = false;
};
