/*
 * Asks a Wayland compositor, on a connection of its own, for the largest scale factor of its
 * outputs. LargestOutputScale listens on the registry. Global binds each output that offers
 * version 2 and gives it a listener whose Scale handler raises the shared Outputs::largest; the
 * output's other events are ignored. The two round trips must come in order, the first for the
 * binds and the second for their scale events, and the proxies are destroyed before the display
 * disconnects.
 */
#include "wayland.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <wayland-client.h>

namespace framework::wayland {

namespace {

// Shared by both listeners through their data pointer. largest stays 0 until a scale event
// arrives, so a compositor with no version-2 outputs also gives 0.
struct Outputs {
    std::vector<wl_output *> bound;
    int largest = 0;
};

void Scale(void *data, wl_output *, std::int32_t factor) {
    auto *outputs = static_cast<Outputs *>(data);
    outputs->largest = std::max(outputs->largest, static_cast<int>(factor));
}

// Only the scale is of interest.
void Geometry(void *, wl_output *, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
              std::int32_t, const char *, const char *, std::int32_t) {}
void Mode(void *, wl_output *, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void Done(void *, wl_output *) {}
void Text(void *, wl_output *, const char *) {}

const wl_output_listener kOutputListener = {Geometry, Mode, Done, Scale, Text, Text};

void Global(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
            std::uint32_t version) {
    // The scale event came with version 2.
    if (std::strcmp(interface, wl_output_interface.name) != 0 || version < 2)
        return;
    auto *outputs = static_cast<Outputs *>(data);
    auto *output =
        static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(output, &kOutputListener, outputs);
    outputs->bound.push_back(output);
}

void GlobalRemove(void *, wl_registry *, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

} // namespace

int LargestOutputScale() {
    const std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(
        wl_display_connect(nullptr), wl_display_disconnect);
    if (!display)
        return 0;
    Outputs outputs;
    wl_registry *registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(registry, &kRegistryListener, &outputs);
    // The first round trip announces the outputs, the second brings their events.
    wl_display_roundtrip(display.get());
    wl_display_roundtrip(display.get());
    for (wl_output *output : outputs.bound)
        wl_output_destroy(output);
    wl_registry_destroy(registry);
    return outputs.largest;
}

} // namespace framework::wayland
