-- The Touch lanes Ardour wrote in a saved GUI session ($TESSARYNTH_SAVED): for each lane
-- with a point written (a new lane's point at 0 and the one at the end of time left out),
-- "lane <id> <switch|value> <time of its first and last point, s> <the value there>", after
-- its points, "point <id> <time, s> <value>".
-- Shared set-up: ardour_common.lua.
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-LANES")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
local s = load_session(os.getenv("TESSARYNTH_SAVED") or c.fail("no session"), "gui")
if not s then c.fail("no session") end
local insert = s:route_by_name("voice"):nth_plugin(0):to_insert()
local p = insert:plugin(0)
local rate = s:nominal_sample_rate()
for i = 0, p:parameter_count() - 1 do
  if p:parameter_is_control(i) and p:parameter_is_input(i) then
    local ac = insert:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, i), false)
    if not ac:isnil() then
      local first, last, value = -1, -1, nil
      for ev in ac:alist():events():iter() do
        local at = ev.when:samples()
        if at > 0 and at < rate * 86400 then
          if first < 0 then first = at end
          last, value = at, ev.value
          print(string.format("point %d %.3f %.9g", i, at / rate, ev.value))
        end
      end
      if last >= 0 then
        print(string.format("lane %d %s %.3f %.3f %.9g", i, ac:desc().toggled and "switch" or "value", first / rate,
                            last / rate, value))
      end
    end
  end
end
close_session()
print("READ OK")
os.exit(0)
