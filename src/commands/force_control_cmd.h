#pragma once

#include <memory>

#include "abstract_cmd_interface.h"
#include "force_control_para.h"

// A force-control request; the record goes whole to the robot's force-control function.
class ForceControlCmd : public AbstractCmdInterface {
 public:
  explicit ForceControlCmd(std::shared_ptr<Robot> robot);

  // Copies the record and marks it as new.
  void setForceControlPara(const ForceControlPara& para);
  void clearForceParaFlag() { force_para_flag_ = false; }
  bool* getForceParaFlag() { return &force_para_flag_; }
  ForceControlPara* getForceControlPara() { return &force_control_para_; }

 private:
  ForceControlPara force_control_para_;
  bool force_para_flag_ = false;
};
