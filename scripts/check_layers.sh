#!/bin/sh
# Checks the include graph of the tracked sources and lists every violation:
#   - a file that includes a header of a folder above its own, or beside it.
#     Two chains stand on platform/ and common/: app/ above relay/ above
#     master/ above both, and app/ above front_end/ above both; relay/ (with
#     master/) and front_end/ are beside each other and never include each
#     other, nor do platform/ (the host) and common/ (the words the relay and
#     the front-ends share). cmake/'s link-check program includes nothing.
#     tests/ and bench/ may include anything;
#   - a file in a top folder that the layers below do not know, or a file that
#     includes one: a new folder must be given its place here first;
#   - files that include each other in a circle. A source and its header
#     (entries.cpp, entries.h) count as one, so two sources that call each
#     other through their headers form a circle too.
# An include is a project file when it names a tracked file from the top of
# the tree or from the including file's folder; generated headers (version.h,
# window_icon.h) and the host's are not looked at.
# Usage: scripts/check_layers.sh   (exit code 1 when anything is listed)
set -eu
cd "$(dirname "$0")/.."
git ls-files -- '*.cpp' '*.h' '*.h.in' '*.rc' | awk '
# The folders that each folder may include besides its own.
# "-" for a folder the layers do not know.
function below(top) {
    if (top == "platform" || top == "common" || top == "cmake") return ""
    if (top == "master") return " common platform "
    if (top == "front_end") return " common platform "
    if (top == "relay") return " master common platform "
    if (top == "app") return " relay master front_end common platform "
    if (top == "tests" || top == "bench") return " app relay master front_end common platform tests bench "
    return "-"
}
function may_include(from, to) { return from == to || index(below(from), " " to " ") > 0 }
# The top folder of a path; "" for a file at the top of the tree.
function top_folder(path,   top) { top = path; if (!sub(/\/.*/, "", top)) return ""; return top }
function unknown_text(top) { return (top == "" ? "the top of the tree" : top "/") " is no folder of the layers" }
function unit_of(path,   u) { u = path; sub(/\.(cpp|h|h\.in|rc)$/, "", u); return u }
function resolve(name, from,   dir) {
    if (name in tracked) return name
    dir = from
    if (sub(/\/[^\/]*$/, "", dir) && ((dir "/" name) in tracked)) return dir "/" name
    return ""
}
function add_edge(u, v, how) {
    if (u == v) return
    if (!((u, v) in edge)) {
        edge[u, v] = how
        adj[u] = adj[u] " " v
        if (!(u in is_node)) { is_node[u] = 1; nodes[++node_count] = u }
        if (!(v in is_node)) { is_node[v] = 1; nodes[++node_count] = v }
    } else {
        edge[u, v] = edge[u, v] "; " how
    }
}
# Tarjan: each strongly connected set of two or more units is a circle.
function visit(u,   list, n, i, v, members, w) {
    index_of[u] = low[u] = ++counter
    stack[++depth] = u
    on_stack[u] = 1
    n = split(adj[u], list, " ")
    for (i = 1; i <= n; i++) {
        v = list[i]
        if (!(v in index_of)) {
            visit(v)
            if (low[v] < low[u]) low[u] = low[v]
        } else if (on_stack[v] && index_of[v] < low[u]) {
            low[u] = index_of[v]
        }
    }
    if (low[u] != index_of[u]) return
    members = ""
    n = 0
    do {
        w = stack[depth--]
        on_stack[w] = 0
        members = w (members == "" ? "" : " " members)
        in_set[w] = u
        n++
    } while (w != u)
    if (n > 1) circles[++circle_count] = members
}
{ files[++file_count] = $0; tracked[$0] = 1 }
END {
    for (f = 1; f <= file_count; f++) {
        file = files[f]
        from = top_folder(file)
        if (below(from) == "-") {
            print "unknown: " file " (" unknown_text(from) ")"
            found++
        }
        while ((getline line < file) > 0) {
            if (line !~ /^[ \t]*#[ \t]*include[ \t]*["<]/) continue
            name = line
            sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", name)
            sub(/[">].*$/, "", name)
            header = resolve(name, file)
            if (header == "") continue
            to = top_folder(header)
            if (below(from) == "-") {
                # The file itself is listed already.
            } else if (below(to) == "-") {
                print "unknown: " file " includes " header " (" unknown_text(to) ")"
                found++
            } else if (!may_include(from, to)) {
                if (index(below(to), " " from " ") > 0)
                    print "above: " file " includes " header " (" to "/ is above " from "/)"
                else
                    print "beside: " file " includes " header " (" to "/ and " from "/ include nothing of each other)"
                found++
            }
            add_edge(unit_of(file), unit_of(header), file " includes " header)
        }
        close(file)
    }
    for (i = 1; i <= node_count; i++)
        if (!(nodes[i] in index_of)) visit(nodes[i])
    for (c = 1; c <= circle_count; c++) {
        print "circle: " circles[c]
        n = split(circles[c], member, " ")
        for (i = 1; i <= n; i++)
            for (j = 1; j <= n; j++)
                if ((member[i], member[j]) in edge) print "  " edge[member[i], member[j]]
        found++
    }
    if (found) {
        print found " violation(s) of the include rules"
        exit 1
    }
    print "include rules hold: every file in a folder of the layers, none includes one above or beside its own, no circles"
}
'
