#!/usr/bin/python3
"""Reads a running program's accessibility tree from the accessibility bus, as a screen reader
does, and prints it as JSON: one record per node, in document order, with its role, name, states
and the names of the landmarks and sections around it.

    atspi_tree.py <application name> [seconds to wait for it]
"""
import json
import sys
import time

import pyatspi

# Nodes below which nothing is read (a page has no business nesting deeper).
MAX_DEPTH = 64
MAX_NODES = 5000


def states_of(acc):
    names = []
    for s in acc.getState().getStates():
        names.append(pyatspi.stateToString(s).lower().replace(' ', '-'))
    return sorted(names)


def walk(root):
    nodes = []
    stack = [(root, 0, ())]
    while stack and len(nodes) < MAX_NODES:
        acc, depth, around = stack.pop()
        try:
            role = acc.getRoleName()
            name = acc.name or ''
            states = states_of(acc)
            count = acc.childCount
        except Exception:  # a node that went away while it was read
            continue
        nodes.append({'role': role, 'name': name, 'states': states, 'within': list(around)})
        if depth >= MAX_DEPTH:
            continue
        inner = around + (name,) if name and role not in ('push button', 'toggle button', 'label', 'text',
                                                          'static', 'heading', 'paragraph') else around
        children = []
        for i in range(count):
            try:
                child = acc.getChildAtIndex(i)
            except Exception:
                child = None
            if child is not None:
                children.append(child)
        for child in reversed(children):
            stack.append((child, depth + 1, inner))
    return nodes


def find_app(name, wait):
    end = time.time() + wait
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and (app.name or '').lower() == name.lower():
                return app
        if time.time() > end:
            return None
        time.sleep(0.2)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    app = find_app(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 10)
    if app is None:
        print(json.dumps({'error': 'no application named ' + sys.argv[1]}))
        return 1
    print(json.dumps({'nodes': walk(app)}, ensure_ascii=False))
    return 0


if __name__ == '__main__':
    sys.exit(main())
