// The configuration menu behind main-menu key '1': clock, file name, deployment parameters, data
// fields, metadata, pump set-up and the advanced sub-menu (application settings, defaults, record
// edit/copy).
#pragma once
#include <cstdint>

inline constexpr uint32_t CONFIG_MENU_TIMEOUT_SEC = 300;
inline constexpr uint32_t MENU_TIMEOUT_SEC = 30;

// Runs until the user leaves it (or it idles out); returns to the caller's menu.
void config_menu(void);
