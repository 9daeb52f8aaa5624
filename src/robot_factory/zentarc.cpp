/*
 * Builds the arm on top of Robot, whose constructor has already loaded the parameters, by creating
 * the kinematics, dynamics and collision-detection models from that record.
 */
#include "zentarc.h"

#include <utility>

#include "collision_detector_tervane_bot_v5.h"
#include "dynamics_tervane_bot_v5.h"
#include "force_ctrl_function.h"
#include "zentarc_kinematics.h"

Zentarc::Zentarc(std::string robot_para_file) : Robot(std::move(robot_para_file)) {
  // Each model reports its own refusal of the parameters and then stays inert.
  kinematics_ = std::make_shared<ZentarcKinematics>(robot_para_);
  const MdhPara& mdh = robot_para_.mdh_para;
  kinematics_->setMdhPara(mdh.zds, mdh.xas, mdh.alphas, mdh.qzeros);

  auto dynamics = std::make_shared<DynamicsTervaneBotV5>();
  dynamics->initDynamicsPara(robot_para_ptr_);
  dynamics_ = dynamics;

  auto detector = std::make_shared<CollisionDetectorTervaneBotV5>();
  detector->initCollisionPara(robot_para_ptr_);
  collision_detector_ = detector;

  // Created last, so it receives the kinematics object after its DH values are set.
  force_ctrl_function_ = std::make_shared<ForceCtrlFunction>(kinematics_);
}

Zentarc::~Zentarc() = default;
