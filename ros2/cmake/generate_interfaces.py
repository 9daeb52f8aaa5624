#!/usr/bin/python3
"""Turns one package's .msg/.srv/.action files into C++ types and introspection type support.

Runs ROS 2's own generators (rosidl_adapter, rosidl_generator_cpp,
rosidl_typesupport_introspection_cpp) without ament. Every output is touched afterwards: the
generators leave unchanged files alone, which would make the build re-run this step forever.
"""
import argparse
import json
import os
import pathlib
import sys

from rosidl_adapter import convert_to_idl
import rosidl_generator_cpp
import rosidl_typesupport_introspection_cpp

CPP_TEMPLATES = '/usr/share/rosidl_generator_cpp/resource'
INTROSPECTION_TEMPLATES = '/usr/share/rosidl_typesupport_introspection_cpp/resource'


def write_arguments(path, package, output_dir, template_dir, idl_tuples):
    with open(path, 'w', encoding='utf-8') as handle:
        json.dump({
            'package_name': package,
            'output_dir': str(output_dir),
            'template_dir': template_dir,
            'idl_tuples': idl_tuples,
            'target_dependencies': [],
        }, handle)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--package', required=True)
    parser.add_argument('--source-dir', required=True)
    parser.add_argument('--output-dir', required=True)
    parser.add_argument('--stamp', required=True)
    parser.add_argument('files', nargs='+', help='interface files relative to the source dir')
    args = parser.parse_args()

    source_dir = pathlib.Path(args.source_dir)
    out = pathlib.Path(args.output_dir)
    idl_dir = out / 'idl' / args.package
    work_dir = out / 'args' / args.package
    work_dir.mkdir(parents=True, exist_ok=True)

    idl_tuples = []
    generated = []
    for relative in args.files:
        idl_file = convert_to_idl(source_dir, args.package, pathlib.Path(relative), idl_dir)
        idl_tuples.append(f'{idl_dir}:{idl_file.relative_to(idl_dir).as_posix()}')
        generated.append(str(idl_file))

    cpp_args = work_dir / 'cpp.json'
    write_arguments(cpp_args, args.package, out / 'include' / args.package, CPP_TEMPLATES,
                    idl_tuples)
    generated += rosidl_generator_cpp.generate_cpp(str(cpp_args))

    ts_args = work_dir / 'introspection.json'
    write_arguments(ts_args, args.package, out / 'typesupport' / args.package,
                    INTROSPECTION_TEMPLATES, idl_tuples)
    generated += rosidl_typesupport_introspection_cpp.generate_cpp(str(ts_args))

    for path in generated:
        os.utime(path, None)
    pathlib.Path(args.stamp).touch()
    return 0


if __name__ == '__main__':
    sys.exit(main())
