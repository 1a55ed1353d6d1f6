# The contract between the page and the host, written once. Both sides are generated from it:
# the host through generated/kovrix_config.h, the page through @KOVRIX_...@ substitution.
# Adding a command or an event here without a row in the host's table (or a listener in the
# page) fails the tests that compare both sides with these lists.

# Commands the page may invoke (the host's command table has exactly these rows).
set(KOVRIX_HOST_COMMANDS
  apply_shortcuts check_update fetch_nowplaying get_autostart install_update left_mouse_down
  quit_app set_os_now_playing set_autostart set_outer_frame set_ui_lang stream_proxy_base)

# Events the host may raise.
set(KOVRIX_HOST_EVENTS
  ask-quit toggle-playback play-playback pause-playback station-next station-prev toggle-mini volume-up
  volume-down volume-mute check-update open-settings autostart-changed flush-prefs)

# The main window, in logical pixels.
set(KOVRIX_WINDOW_W 390)
set(KOVRIX_WINDOW_H 700)
set(KOVRIX_WINDOW_MIN_W 360)
set(KOVRIX_WINDOW_MIN_H 600)

# The relay tries these loopback ports in order, then one the system chooses.
set(KOVRIX_RELAY_PORTS 18765 18766 18767 18768)

# Spelled for each side: "a", "b" for C++ initialisers, 'a', 'b' for page script, 18765, ... for both.
function(kovrix_contract_join out_var quote)
  set(items)
  foreach(item IN LISTS ARGN)
    list(APPEND items "${quote}${item}${quote}")
  endforeach()
  list(JOIN items ", " joined)
  set(${out_var} "${joined}" PARENT_SCOPE)
endfunction()
kovrix_contract_join(KOVRIX_HOST_COMMANDS_CPP "\"" ${KOVRIX_HOST_COMMANDS})
kovrix_contract_join(KOVRIX_HOST_EVENTS_CPP "\"" ${KOVRIX_HOST_EVENTS})
kovrix_contract_join(KOVRIX_HOST_COMMANDS_JS "'" ${KOVRIX_HOST_COMMANDS})
kovrix_contract_join(KOVRIX_HOST_EVENTS_JS "'" ${KOVRIX_HOST_EVENTS})
kovrix_contract_join(KOVRIX_RELAY_PORTS_LIST "" ${KOVRIX_RELAY_PORTS})
list(GET KOVRIX_RELAY_PORTS 0 KOVRIX_RELAY_FIRST_PORT)
list(LENGTH KOVRIX_HOST_COMMANDS KOVRIX_HOST_COMMAND_COUNT)
list(LENGTH KOVRIX_HOST_EVENTS KOVRIX_HOST_EVENT_COUNT)
list(LENGTH KOVRIX_RELAY_PORTS KOVRIX_RELAY_PORT_COUNT)
