/*
 * Declares the point-mass flight model: a three-axis vector, the flight modes the vehicle passes
 * through, and the Kinematics state machine with its fixed speed and distance limits.
 */
#pragma once
#include <cstdint>

namespace sim {

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;  // altitude, up
};

// The numeric values go out unchanged as the nav_mode of the published core state.
enum class FlightMode : uint8_t {
    Landed = 0,
    TakingOff = 1,
    Hovering = 2,
    GoingTo = 3,
    Velocity = 4,
    Landing = 5,
    Returning = 6,
};

// A point-mass vehicle that flies straight at a bounded speed towards its
// current goal. Not thread-safe: the owner locks.
class Kinematics {
public:
    // Height in metres that takeoff climbs to and that a low return climbs to first.
    static constexpr float takeoff_altitude_m = 2.5f;
    static constexpr float max_speed_mps = 2.0f;
    // Limit on commanded velocity setpoints, separate from the 2 m/s used when flying to a goal.
    static constexpr float max_setpoint_mps = 5.0f;
    // Distance within which a goal counts as reached, widened each step to the distance one step
    // can cover.
    static constexpr float arrival_m = 0.05f;

    void takeoff();
    void land();
    void return_home();
    void go_to(Vec3 goal, float yaw);
    void set_velocity(Vec3 velocity, float yaw_rate, bool body_frame);

    // Advances the model by dt seconds.
    void step(float dt);

    FlightMode mode() const { return mode_; }
    bool armed() const { return armed_; }
    Vec3 position() const { return position_; }
    Vec3 velocity() const { return velocity_; }
    float yaw() const { return yaw_; }
    float battery_percent() const { return battery_percent_; }
    bool has_goal() const;
    Vec3 goal() const { return goal_; }
    float goal_yaw() const { return goal_yaw_; }

private:
    // Every mode but Landed counts, including TakingOff and Landing.
    bool airborne() const { return mode_ != FlightMode::Landed; }
    void fly_towards_goal(float dt);

    FlightMode mode_ = FlightMode::Landed;
    bool armed_ = false;
    Vec3 position_;
    Vec3 velocity_;
    float yaw_ = 0;
    float yaw_rate_ = 0;
    Vec3 goal_;
    float goal_yaw_ = 0;
    float battery_percent_ = 100;
};

}  // namespace sim
