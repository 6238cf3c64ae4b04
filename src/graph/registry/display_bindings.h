#pragma once
// The records behind the decorative displays of the showcase nodes. Each lives in its
// node's data after the saved parameters, points at the parameters its display reads
// and, for the displays that simulate or keep angles, carries that state. The node's
// init sets them up; they are never saved and start again when the node is made again.
// Main thread only: the showcase nodes do no audio work.
#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace graph {

struct ModParam;

struct DisplayPoint {
    float x = 0, y = 0;
};

// A ring of the most recent points: head is where the next one goes.
template <size_t N>
struct DisplayTrail {
    static constexpr size_t capacity = N;
    uint64_t head = 0;
    uint64_t count = 0;
    std::array<DisplayPoint, N> points{};

    void push(float x, float y) {
        points[head % N] = {x, y};
        head = (head + 1) % N;
        if (count < N) ++count;
    }
};

// A display driven by up to three parameters and up to four clocks or angles (the
// three-dimensional kinds keep their angles here; what each slot means is the kind's).
struct DisplayBinding {
    const ModParam* params[3] = {};
    float state[4] = {};
};

inline constexpr size_t lorenz_trail_points = 600;
inline constexpr size_t pendulum_trail_points = 500;
inline constexpr size_t ball_trail_points = 120;
inline constexpr size_t boid_count = 24;
inline constexpr size_t lattice_masses = 16;
inline constexpr size_t bolt_points = 16;

struct LorenzDisplayBinding {
    const ModParam* speed = nullptr;
    float x = 0.1f, y = 0, z = 0;
    DisplayTrail<lorenz_trail_points> trail;
};

struct PendulumDisplayBinding {
    const ModParam* speed = nullptr;
    float theta1 = 3 * std::numbers::pi_v<float> / 4, theta2 = std::numbers::pi_v<float> / 2;
    float omega1 = 0, omega2 = 0;
    DisplayTrail<pendulum_trail_points> trail;
};

struct BoidsDisplayBinding {
    const ModParam* speed = nullptr;
    std::array<DisplayPoint, boid_count> positions{};
    std::array<DisplayPoint, boid_count> velocities{};
    bool initialized = false;
};

struct BallDisplayBinding {
    const ModParam* speed = nullptr;
    float x = 0.3f, y = 0.8f, vx = 0.55f, vy = 0.15f;
    DisplayTrail<ball_trail_points> trail;
};

struct LatticeDisplayBinding {
    const ModParam* speed = nullptr;
    std::array<DisplayPoint, lattice_masses> positions{};
    std::array<DisplayPoint, lattice_masses> velocities{};
    float kick_timer = 0;
    uint32_t kick_counter = 0;
    bool initialized = false;
};

struct LightningDisplayBinding {
    const ModParam* speed = nullptr;
    std::array<float, bolt_points> offsets{};
    float timer = 0;
    uint32_t strike_counter = 1;
    float flash = 0;
};

}  // namespace graph
