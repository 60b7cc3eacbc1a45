#pragma once
// Marks a plugin's entry function as the one symbol its library exports
// (plugins are built with hidden visibility).
#define QV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
