// What a window manager would send: a WM_DELETE_WINDOW client message to a window.
'use strict';
const { execFileSync } = require('child_process');
const path = require('path');
const { BUILD } = require('./app');

function sendDelete(id) {
  execFileSync(path.join(BUILD, 'tests', 'x11_send_delete'), [String(id)]);
}
module.exports = { sendDelete };
