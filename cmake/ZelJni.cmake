# The JDK of the build: Debian's OpenJDK 17. Its jni.h serves the Android environment module
# and its libjvm the tests that run a real Java VM. Other JDKs may be installed beside it (and
# JAVA_HOME may point at one), so the OpenJDK 17 home is chosen explicitly:
#   1. -DTESMO_JAVA_HOME=... when given;
#   2. Debian's /usr/lib/jvm/java-17-openjdk-<arch>;
#   3. the JDK of javac on the PATH, when that is a release 17;
#   4. the environment's JAVA_HOME.
set(TESMO_JAVA_HOME "" CACHE PATH "Home of the OpenJDK 17 used for JNI (found when empty)")

function(_zel_find_java_home out)
  if(TESMO_JAVA_HOME)
    set(${out} "${TESMO_JAVA_HOME}" PARENT_SCOPE)
    return()
  endif()
  file(GLOB _debian LIST_DIRECTORIES true "/usr/lib/jvm/java-17-openjdk-*")
  foreach(d IN LISTS _debian)
    if(EXISTS "${d}/include/jni.h" AND EXISTS "${d}/bin/javac")
      set(${out} "${d}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  find_program(_zel_javac javac NO_CACHE)
  if(_zel_javac)
    file(REAL_PATH "${_zel_javac}" _real)
    get_filename_component(_home "${_real}" DIRECTORY)
    get_filename_component(_home "${_home}" DIRECTORY)
    if(EXISTS "${_home}/release")
      file(STRINGS "${_home}/release" _version REGEX "^JAVA_VERSION=\"17")
      if(_version)
        set(${out} "${_home}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  set(${out} "$ENV{JAVA_HOME}" PARENT_SCOPE)
endfunction()

_zel_find_java_home(_zel_java_home)
if(NOT _zel_java_home OR NOT EXISTS "${_zel_java_home}/include/jni.h")
  message(FATAL_ERROR "OpenJDK 17 not found (install openjdk-17-jdk-headless or set TESMO_JAVA_HOME)")
endif()
set(JAVA_HOME "${_zel_java_home}")
set(ENV{JAVA_HOME} "${_zel_java_home}")
set(TESMO_JAVA_HOME_FOUND "${_zel_java_home}" CACHE INTERNAL "")
find_package(JNI REQUIRED COMPONENTS JVM)
find_package(Java 17 REQUIRED COMPONENTS Development)
message(STATUS "JDK for JNI: ${_zel_java_home}")
