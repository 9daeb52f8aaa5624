#!/usr/bin/env python3
"""Checks that each named interface folder is a complete ROS 2 interface package.

Usage: check_interface_packages.py <interfaces dir> <package>...

For every package: package.xml (format 3) declares the rosidl build tool, runtime and group;
CMakeLists.txt hands rosidl_generate_interfaces every msg/srv/action file of the folder and
nothing else; the packages whose types the files use (plus action_msgs when there are actions)
are exactly the ones package.xml depends on, CMakeLists.txt finds and DEPENDENCIES names.
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

INTERFACE_DIRS = ("msg", "srv", "action")
PRIMITIVES = {
    "bool", "byte", "char", "float32", "float64", "int8", "uint8", "int16", "uint16",
    "int32", "uint32", "int64", "uint64", "string", "wstring",
}
# (tag, text) pairs every rosidl package.xml needs.
REQUIRED_XML = (
    ("buildtool_depend", "ament_cmake"),
    ("buildtool_depend", "rosidl_default_generators"),
    ("exec_depend", "rosidl_default_runtime"),
    ("member_of_group", "rosidl_interface_packages"),
)


def interface_files(folder):
    return sorted(str(p.relative_to(folder)) for d in INTERFACE_DIRS
                  for p in (folder / d).glob("*." + d) if p.is_file())


def used_packages(folder, files):
    """Packages named by field types such as pkg/Type, pkg/msg/Type[] or pkg/Type[<=3]."""
    used = set()
    for relative in files:
        for line in (folder / relative).read_text().splitlines():
            line = line.split("#", 1)[0].strip()
            if not line or line == "---":
                continue
            base = re.sub(r"(\[.*\]|<=\d+)$", "", line.split()[0])
            if "/" in base:
                used.add(base.split("/")[0])
            elif base not in PRIMITIVES and not base[:1].isupper():
                raise ValueError(f"{relative}: unknown field type '{base}'")
    if any(f.startswith("action/") for f in files):
        used.add("action_msgs")
    used.discard(folder.name)
    return used


def xml_dependencies(root):
    """Message packages needed both to build and at run time."""
    def names(*tags):
        return {e.text.strip() for t in tags for e in root.findall(t)}
    build = names("depend", "build_depend")
    run = names("depend", "exec_depend") - {"rosidl_default_runtime"}
    return build, run


def cmake_parts(text):
    text = re.sub(r"#.*", "", text)
    found = set(re.findall(r"find_package\(\s*(\w+)", text))
    call = re.search(r"rosidl_generate_interfaces\(\s*\$\{PROJECT_NAME\}(.*?)\)", text, re.S)
    if not call:
        return found, None, set()
    words = [w.strip('"') for w in call.group(1).split()]
    deps = set()
    if "DEPENDENCIES" in words:
        at = words.index("DEPENDENCIES")
        words, deps = words[:at], set(words[at + 1:])
    return found, sorted(words), deps


def check(folder):
    errors = []
    name = folder.name
    files = interface_files(folder)
    if not files:
        return [f"{name}: no interface files"]
    try:
        used = used_packages(folder, files)
    except ValueError as e:
        return [f"{name}: {e}"]

    root = ET.parse(folder / "package.xml").getroot()
    if root.get("format") != "3":
        errors.append(f"{name}: package.xml is not format 3")
    if root.findtext("name", "").strip() != name:
        errors.append(f"{name}: package.xml names '{root.findtext('name')}'")
    for tag, text in REQUIRED_XML:
        if text not in {e.text.strip() for e in root.findall(tag)}:
            errors.append(f"{name}: package.xml lacks <{tag}>{text}</{tag}>")
    if root.findtext("export/build_type", "").strip() != "ament_cmake":
        errors.append(f"{name}: package.xml does not export build_type ament_cmake")
    build, run = xml_dependencies(root)
    for kind, declared in (("build", build), ("exec", run)):
        if declared != used:
            errors.append(f"{name}: package.xml {kind} dependencies {sorted(declared)}, "
                          f"the interface files use {sorted(used)}")

    found, listed, deps = cmake_parts((folder / "CMakeLists.txt").read_text())
    if listed is None:
        return errors + [f"{name}: CMakeLists.txt has no rosidl_generate_interfaces(${{PROJECT_NAME}} ...)"]
    if listed != files:
        errors.append(f"{name}: CMakeLists.txt lists {listed}, the folder holds {files}")
    if deps != used:
        errors.append(f"{name}: DEPENDENCIES {sorted(deps)}, the interface files use {sorted(used)}")
    missing = (used | {"ament_cmake", "rosidl_default_generators"}) - found
    if missing:
        errors.append(f"{name}: CMakeLists.txt does not find_package {sorted(missing)}")
    return errors


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    interfaces = pathlib.Path(argv[1])
    errors = [e for package in argv[2:] for e in check(interfaces / package)]
    for e in errors:
        print("FAIL", e)
    print(f"{len(argv) - 2} packages checked, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
