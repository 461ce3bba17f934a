// Reporting and registration macros of the mini base library.
`ifndef MINI_UVM_MACROS_SVH
`define MINI_UVM_MACROS_SVH

// Prints an informational message tagged with the caller's full name.
`define mu_info(ID, MSG) \
  $display("[%0t] INFO %s (%s): %s", $time, get_full_name(), ID, MSG);

// Prints an error message and counts it in the report server.
`define mu_error(ID, MSG) \
  begin \
    mu_report_server::error_count++; \
    $display("[%0t] ERROR %s (%s): %s", $time, get_full_name(), ID, MSG); \
  end

// The type name of a component class, for reports.
`define mu_component_utils(T) \
  virtual function string get_type_name(); \
    return `"T`"; \
  endfunction

`endif
