#include "updown_lifter.h"

#include <cstdio>

#include "ctrl_io_errors.h"

UpdownLifter::UpdownLifter(const YAML::Node& init_para) {
  dev_name_ = init_para["dev_name"].as<std::string>(dev_name_);
  id_ = init_para["id"].as<int>(id_);
}

int UpdownLifter::setIoCmd(int io_cmd) {
  std::fprintf(stderr,
               "UpdownLifter id %d on \"%s\": no driver for this lifter is built in; "
               "command %d not sent\n",
               id_, dev_name_.c_str(), io_cmd);
  return ctrl_io_error::kNoDriver;
}

int UpdownLifter::getIoStatus(int* /*status*/) { return ctrl_io_error::kNoDriver; }
