/*
 * Moves a point-mass vehicle one time step at a time. Commands only set a mode, a goal and a goal
 * yaw; step then either flies straight at the goal at up to max_speed_mps, snapping onto it and
 * changing mode on arrival, or integrates a velocity setpoint. The battery drains only while
 * armed.
 */
#include "tools/sim_vehicle/kinematics.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Percent per second: a full battery lasts 5000 s of armed time.
constexpr float battery_drain_per_s = 0.02f;

float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Scales a vector down to the limit keeping its direction, e.g. (6, 8, 0) with limit 2 becomes
// (1.2, 1.6, 0); the zero check avoids dividing by a zero length.
Vec3 clamp_speed(Vec3 v, float limit) {
    const float speed = length(v);
    if (speed <= limit || speed == 0) {
        return v;
    }
    const float scale = limit / speed;
    return {v.x * scale, v.y * scale, v.z * scale};
}

}  // namespace

void Kinematics::takeoff() {
    // A takeoff while landing turns the vehicle back up; every other airborne mode ignores it.
    if (airborne() && mode_ != FlightMode::Landing) {
        return;
    }
    armed_ = true;
    mode_ = FlightMode::TakingOff;
    goal_ = {position_.x, position_.y, takeoff_altitude_m};
    goal_yaw_ = yaw_;
}

void Kinematics::land() {
    if (!airborne()) {
        return;
    }
    mode_ = FlightMode::Landing;
    goal_ = {position_.x, position_.y, 0};
    goal_yaw_ = yaw_;
}

void Kinematics::return_home() {
    if (!airborne()) {
        return;
    }
    mode_ = FlightMode::Returning;
    // The trip home flies no lower than takeoff altitude, e.g. from z = 1 the goal is (0, 0, 2.5).
    goal_ = {0, 0, std::max(position_.z, takeoff_altitude_m)};
    goal_yaw_ = yaw_;
}

void Kinematics::go_to(Vec3 goal, float yaw) {
    if (!airborne()) {
        return;  // a landed vehicle takes off first
    }
    mode_ = FlightMode::GoingTo;
    goal_ = {goal.x, goal.y, std::max(goal.z, 0.0f)};
    goal_yaw_ = yaw;
}

void Kinematics::set_velocity(Vec3 velocity, float yaw_rate, bool body_frame) {
    if (!airborne()) {
        return;
    }
    // Rotates the body-frame setpoint by the current yaw, e.g. at yaw π/2 a forward (1, 0) becomes
    // (0, 1) in the world frame.
    if (body_frame) {
        const float c = std::cos(yaw_);
        const float s = std::sin(yaw_);
        velocity = {c * velocity.x - s * velocity.y, s * velocity.x + c * velocity.y, velocity.z};
    }
    mode_ = FlightMode::Velocity;
    velocity_ = clamp_speed(velocity, max_setpoint_mps);
    yaw_rate_ = yaw_rate;
}

bool Kinematics::has_goal() const {
    return mode_ == FlightMode::TakingOff || mode_ == FlightMode::GoingTo || mode_ == FlightMode::Landing ||
           mode_ == FlightMode::Returning;
}

void Kinematics::fly_towards_goal(float dt) {
    const Vec3 to_goal{goal_.x - position_.x, goal_.y - position_.y, goal_.z - position_.z};
    const float distance = length(to_goal);
    // The threshold grows with the step so one step never overshoots: at dt = 0.1 s it is 0.2 m,
    // not 0.05 m.
    if (distance <= std::max(arrival_m, max_speed_mps * dt)) {
        position_ = goal_;
        velocity_ = {};
        yaw_ = goal_yaw_;
        switch (mode_) {
            case FlightMode::Landing:
                mode_ = FlightMode::Landed;
                armed_ = false;
                break;
            case FlightMode::Returning:
                // Arriving home hands over to land(), which sets a ground goal below the vehicle,
                // so a return ends in Landing and then Landed.
                land();
                break;
            default:
                mode_ = FlightMode::Hovering;
                break;
        }
        return;
    }
    // The vehicle moves at 2 m/s while more than 2 m away and at the remaining distance per second
    // when closer, so it slows as it nears the goal.
    velocity_ = clamp_speed(to_goal, max_speed_mps);
    position_ = {position_.x + velocity_.x * dt, position_.y + velocity_.y * dt,
                 position_.z + velocity_.z * dt};
}

void Kinematics::step(float dt) {
    if (armed_) {
        battery_percent_ = std::max(0.0f, battery_percent_ - battery_drain_per_s * dt);
    }
    if (has_goal()) {
        fly_towards_goal(dt);
        return;
    }
    if (mode_ == FlightMode::Velocity) {
        position_ = {position_.x + velocity_.x * dt, position_.y + velocity_.y * dt,
                     std::max(0.0f, position_.z + velocity_.z * dt)};
        // Keeps the accumulating yaw within [-π, π].
        yaw_ = std::remainder(yaw_ + yaw_rate_ * dt, 2.0f * static_cast<float>(M_PI));
    }
}

}  // namespace sim
