# Runs normalize-replay on two lines (an event and a reset) and checks the
# exact output line and the exit status.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/replay_input.jsonl"
  "{\"now_ms\":5,\"frame\":{\"method\":\"WebcastPunch\",\"payloadAsU8\":[104,105]}}\n{\"reset\":true}\n")
execute_process(COMMAND "${TOOL}"
  INPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/replay_input.jsonl"
  OUTPUT_VARIABLE output RESULT_VARIABLE status)
set(expected "{\"event\":\"rawEvent\",\"data\":{\"method\":\"WebcastPunch\",\"size\":4,\"payloadB64\":\"aGk=\"}}\n")
if(NOT status EQUAL 0 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "normalize-replay: status ${status}, output:\n${output}")
endif()
