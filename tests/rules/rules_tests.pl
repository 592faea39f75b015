% Tests of the built-in rule base, run under CTest:
%   swipl -q tests/rules/rules_tests.pl -g run_tests -t halt
% Each test builds a small set of facts the way the host asserts them.

:- use_module(library(plunit)).
:- use_module(library(lists)).
:- use_module(library(filesex)).

:- prolog_load_context(directory, Dir),
   atom_concat(Dir, '/../../rules/', RulesDir),
   asserta(user:rules_dir(RulesDir)).
:- rules_dir(D), atom_concat(D, 'montavo.pl', F), consult(F).
:- rules_dir(D), atom_concat(D, 'default-config.pl', F), consult(F).

:- dynamic saved_config/1.
:- dynamic event_head/2, event_hand/2, event_teacher/2, event_start_speaking/2,
   event_stop_speaking/2, event_prezentation_exchange/2, event_silverscreen/2,
   event_prezentation_board/2, event_sit/2, event_move/2.

save_default_config :-
    findall((H :- B), ( between(1, 11, N), functor(H, rule_configuration, N), clause(H, B) ), L),
    assertz(saved_config(L)).
:- save_default_config.

% Replace the whole configuration by Facts (the defaults come back with restore).
use_config(Facts) :-
    forall(between(1, 11, N), ( functor(H, rule_configuration, N), retractall(H) )),
    forall(member(F, Facts), assertz(F)).
restore_config :-
    use_config([]),
    saved_config(L),
    forall(member(C, L), assertz(C)).

% Forget every fact of a previous test: host facts, events, user values, memory.
reset_all :-
    forall(member(N/A, [camera/3, begin/1, end/1, step/1, rule_configuration_user/2,
            rule_configuration_user/3, fixed_visible/3, fixed_visibility_regarding_state/4,
            fixed_person_translate/2, fixed_parent_camera/2]),
        ( functor(H, N, A), retractall(H) )),
    clear_event_facts_all,
    declare_working_memory,
    restore_config.
clear_event_facts_all :-
    forall(import_kind(K), ( event_goal(K, _, _, G), functor(G, N, 2), dynamic(N/2), retractall(G) )).

% A recording of the given cameras (Id-Width-Height), 0..End ms, step 40, in Mode.
recording(Mode, Cameras, End) :-
    reset_all,
    forall(member(C-W-H, Cameras), assertz(camera(C, W, H))),
    assertz(begin(0)),
    assertz(end(End)),
    assertz(step(40)),
    assertz(rule_configuration_user(s_mode, Mode)).
quiet(Goal) :-
    with_output_to(string(_), Goal).
quiet_init :-
    quiet(init).
approx(X, Y) :-
    abs(X - Y) < 1.0e-6.
head_fact(T, Camera, Person, X, Y) :-
    assertz(head(T, Camera, 1, X, Y, X, Y, X, Y, Person)).

% ---------------------------------------------------------------------------
% Units are modules of their own: facts are put into and taken from user.
add_fact(F) :-
    assertz(user:F).
add_newest(F) :-
    asserta(user:F).
user_retractall(F) :-
    retractall(user:F).


% ---------------------------------------------------------------------------
:- begin_tests(speaking, [setup(speaking_facts), cleanup(reset_all)]).

% a: 1000..3000, then 3000..6000 (a stop that is also a start goes on), 8000..9000;
% b from 15000 on, never stopping.  Each answer is asked of the search over the
% events and of the turns laid out at init (outside the real-time mode).
speaking_facts :-
    recording(half_realtime, [1-640-480], 20000),
    use_config([rule_configuration(p_past_speaking_exp, 2000)]),
    maplist([T]>>add_fact(start_speaking(T, a)), [1000, 3000, 8000]),
    maplist([T]>>add_fact(stop_speaking(T, a)), [3000, 6000, 9000]),
    add_fact(start_speaking(15000, b)).
speaking_way(search) :-
    retractall(speaking_known(_)).
speaking_way(turns) :-
    init_speaking_known.

test(is_speaking, [forall(( member(Way, [search, turns]),
        member(T-P-D, [999-a-none, 1000-a-0, 2999-a-1999, 3000-a-2000, 5999-a-4999,
        6000-a-none, 7999-a-none, 8000-a-0, 9000-a-none, 14999-b-none, 19000-b-4000,
        30000-b-15000, 5000-c-none]) ))]) :-
    speaking_way(Way),
    ( is_speaking(T, P, D0) -> D0 == D ; D == none ).
test(will_speak, [forall(( member(Way, [search, turns]),
        member(T-P-D, [0-a-1000, 999-a-1, 1000-a-none, 6000-a-2000, 7999-a-1,
        8000-a-none, 9000-a-none, 0-b-15000, 14999-b-1, 15000-b-none, 0-c-none]) ))]) :-
    speaking_way(Way),
    ( will_speak(T, P, D0) -> D0 == D ; D == none ).
test(utterance_stop, [forall(( member(Way, [search, turns]),
        member(B-P-S, [1000-a-6000, 3000-a-6000, 8000-a-9000, 15000-b-none]) ))]) :-
    speaking_way(Way),
    ( utterance_stop(B, P, S0) -> S0 == S ; S == none ).
test(past_speaking_exp_at_its_ends) :-
    person_rule(p_past_speaking_exp, 1000, a, V0),
    approx(V0, 0),
    person_rule(p_past_speaking_exp, 3000, a, V1),
    approx(V1, 0.99).
test(a_start_with_a_stop_at_the_same_time_is_no_start, [forall(member(Way, [search, turns]))]) :-
    add_fact(start_speaking(12000, a)),
    add_fact(stop_speaking(12000, a)),
    speaking_way(Way),
    \+ is_speaking(12500, a, _),
    \+ will_speak(11000, a, _),
    user_retractall(start_speaking(12000, a)),
    user_retractall(stop_speaking(12000, a)).

:- end_tests(speaking).

% ---------------------------------------------------------------------------
:- begin_tests(visibility, [cleanup(reset_all)]).

visibility_setup :-
    recording(half_realtime, [1-640-480, 3-640-480], 1000),
    use_config([rule_configuration(s_person_visible_window, 40, 40),
        rule_configuration(s_fixed_virtual_cameras, 1, 5, 2, 160, 120)]),
    quiet_init.
visible_at(Camera, X, Y, V) :-
    visibility_setup,
    head_fact(0, Camera, a, X, Y),
    ( person_visible(0, a, Camera, V0) -> V = V0 ; V = none ).

test(rectangle_edges, [forall(member(X-Y-Visible, [0-0-yes, 639.9-479.9-yes, 640-240-no,
        320-480-no, -0.1-240-no, 320-(-0.1)-no]))]) :-
    visible_at(1, X, Y, V),
    ( Visible == yes -> number(V) ; V == none ).
test(scores_of_camera_1_and_3) :-
    visible_at(1, 320, 240, V1),
    approx(V1, 0.75),
    visible_at(3, 320, 240, V3),
    approx(V3, (1 + (1 - 120 / 480)) / 2).
test(virtual_camera_rectangle) :-
    visibility_setup,
    head_fact(0, 1, a, 80, 60),
    person_visible(0, a, 10005, V),
    approx(V, (0.5 + (1 - 60 / 240)) / 2),
    head_fact(0, 1, b, 320, 60),
    \+ person_visible(0, b, 10005, _).
test(moving_camera_belongs_to_its_person) :-
    visibility_setup,
    add_fact(virtual_camera(1, 200, 2, 320, 240)),
    head_fact(0, 1, a, 320, 240),
    head_fact(0, 1, b, 320, 240),
    person_visible(0, a, 10200, _),
    \+ person_visible(0, b, 10200, _).
test(mean_over_both_windows) :-
    visibility_setup,
    use_config([rule_configuration(s_person_visible_window, 80, 80)]),
    head_fact(40, 1, a, 100, 100),
    head_fact(-40, 1, a, 400, 100),
    future_past_person_position(0, a, 1, AX, AY),
    approx(AX, 250),
    approx(AY, 100).
test(fixed_visibility_with_state_factor) :-
    visibility_setup,
    add_fact(fixed_visible(a, 1, 0.8)),
    add_fact(fixed_visibility_regarding_state(1, [a], [sit], 0.5)),
    person_visible(0, a, 1, V0),
    approx(V0, 0.8),
    add_fact(movement(0, a, sit)),
    person_visible(0, a, 1, V1),
    approx(V1, 0.4),
    add_fact(movement(10, a, move)),
    person_visible(20, a, 1, V2),
    approx(V2, 0.8).

:- end_tests(visibility).

% ---------------------------------------------------------------------------
:- begin_tests(camera_rules, [cleanup(reset_all)]).

% Camera 1 has been shown since 0 (the current camera), camera 2 never.
history(Config) :-
    recording(half_realtime, [1-640-480, 2-640-480], 100000),
    use_config(Config),
    quiet_init,
    add_newest(output(0, 1, [('Camera', 1)])).
mult(T, C, Key, V) :-
    cache_last_output(T),
    ( mult_camera_rule(Key, T, C, V0) -> V = V0 ; V = none ).
add(T, C, Key, V) :-
    cache_last_output(T),
    ( add_camera_rule(Key, T, C, V0) -> V = V0 ; V = none ).

test(anti_quick, [forall(member(T-C-V, [1000-2-0, 1999-2-0, 2000-2-0.0, 1000-1-none]))]) :-
    history([rule_configuration(c_anti_quick, 2000, 6000)]),
    mult(T, C, c_anti_quick, V0),
    ( number(V) -> approx(V0, V) ; V0 == V ).
test(anti_quick_after_max) :-
    history([rule_configuration(c_anti_quick, 2000, 6000)]),
    mult(6000, 2, c_anti_quick, V),
    V > 0.999.
test(anti_lazy_never_below_its_floor) :-
    history([rule_configuration(c_anti_lazy, 10000, 20000)]),
    mult(5000, 1, c_anti_lazy, V0),
    V0 =:= 1,
    mult(90000, 1, c_anti_lazy, V1),
    approx(V1, 0.00001),
    mult(90000, 2, c_anti_lazy, none).
test(anti_swap) :-
    history([rule_configuration(c_anti_swap, 2000)]),
    add(1999, 1, c_anti_swap, 1),
    add(2000, 1, c_anti_swap, none),
    add(1000, 2, c_anti_swap, none).
test(intro_bonus_and_veto) :-
    history([rule_configuration(c_intro_physical)]),
    set_model_state(intro),
    add(1000, 2, c_intro_physical, V2),
    approx(V2, 2),
    mult(1000, 1, c_intro_physical, 0),
    add(1000, 1, c_intro_physical, none),
    mult(1000, 2, c_intro_physical, none),
    set_model_state(presentation),
    add(1000, 2, c_intro_physical, none).
test(virtual_suppression) :-
    history([rule_configuration(s_fixed_virtual_cameras, 1, 5, 2, 160, 120),
        rule_configuration(s_fixed_virtual_cameras, 2, 5, 2, 160, 120),
        rule_configuration(c_virtual_supress_first),
        rule_configuration(c_virtual_supress_same_parent),
        rule_configuration(c_virtual_supress_parent, 2)]),
    mult(1000, 20005, c_virtual_supress_parent, 0),
    mult(1000, 10005, c_virtual_supress_parent, none),
    mult(1000, 10005, c_virtual_supress_first, none),
    user_retractall(output(_, _, _)),
    mult(1000, 10005, c_virtual_supress_first, 0),
    mult(1000, 1, c_virtual_supress_first, none),
    add_newest(output(0, 10005, [('Camera', 1)])),
    mult(1000, 10006, c_virtual_supress_same_parent, none),
    add_fact(virtual_camera(1, 6, 2, 480, 120)),
    mult(1000, 10006, c_virtual_supress_same_parent, 0),
    mult(1000, 10005, c_virtual_supress_same_parent, none).
test(person_activity_weights_visibility) :-
    history([rule_configuration(c_person_activity), rule_configuration(s_person_visible_window, 40, 40)]),
    user_retractall(person(_)),
    add_fact(person(a)),
    add_fact(person(b)),
    update_person_count,
    head_fact(1000, 1, a, 320, 240),
    add_fact(person_activity(1000, a, 0.8)),
    add_fact(person_activity(1000, b, 0.5)),
    add(1000, 1, c_person_activity, V),
    approx(V, 0.8 * 0.75 / 2),
    add(1000, 2, c_person_activity, none),
    add(1000, -1, c_person_activity, none).
test(summarization_with_override) :-
    history([rule_configuration(c_summarization1, 0.5), rule_configuration(c_summarization4)]),
    user_retractall(person(_)),
    add_fact(person(a)),
    update_person_count,
    add_fact(person_activity(1000, a, 0.2)),
    add(1000, -1, c_summarization1, V0),
    approx(V0, 0.4),
    add_fact(temp_configuration(c_summarization1, 1.0)),
    add(1000, -1, c_summarization1, V1),
    approx(V1, 0.8),
    add(1000, 1, c_summarization1, none),
    add(1000, -1, c_summarization4, none),
    add(2000, -1, c_summarization4, 100).
test(slide_rules) :-
    history([rule_configuration(c_past_slide_exp, 4000), rule_configuration(c_future_slide_exp, 4000)]),
    add_fact(virtual_camera(1, 400, 1, 0, 0)),
    add_fact(slide(10000, 1)),
    add(10000, 10400, c_past_slide_exp, V0),
    approx(V0, 0.99),
    add(14000, 10400, c_past_slide_exp, none),
    add(10000, 10400, c_future_slide_exp, none),
    add(6000, 10400, c_future_slide_exp, V1),
    approx(V1, 0),
    add(10000, 1, c_past_slide_exp, none).
% Cut-out 10005 was shown from 0, camera 2 is shown since 1000.
test(more_virtual_rules, [forall(member(Key-C-V, [c_virtual_supress_other_parent-10006-0,
        c_virtual_supress_other_parent-10005-none, c_virtual_supress_other_parent-1-none,
        c_virtual_parent_anti_lazy-1-none, c_intro_virtual_supress-10006-0,
        c_finish_virtual_supress-10006-none]))]) :-
    history([rule_configuration(s_fixed_virtual_cameras, 1, 5, 2, 160, 120),
        rule_configuration(s_fixed_virtual_cameras, 1, 6, 2, 480, 120), rule_configuration(Key)]),
    user_retractall(output(_, _, _)),
    add_newest(output(0, 10005, [('Camera', 1)])),
    add_newest(output(1000, 2, [('Camera', 2)])),
    set_model_state(intro),
    mult(1500, C, Key, V).
test(parent_tires_with_its_cut_out) :-
    history([rule_configuration(s_fixed_virtual_cameras, 1, 5, 2, 160, 120),
        rule_configuration(c_virtual_parent_anti_lazy), rule_configuration(c_anti_lazy, 1000, 2000)]),
    user_retractall(output(_, _, _)),
    add_newest(output(0, 10005, [('Camera', 1)])),
    mult(1500, 10005, c_anti_lazy, V0),
    mult(1500, 1, c_virtual_parent_anti_lazy, V1),
    V0 < 1,
    V1 =:= V0,
    mult(1500, 2, c_virtual_parent_anti_lazy, none).
test(constant_per_model_state) :-
    history([rule_configuration(c_const_model, 2, 0.7, presentation),
        rule_configuration(c_summarization_supress)]),
    set_model_state(presentation),
    add(0, 2, c_const_model, V),
    approx(V, 0.7),
    add(0, 1, c_const_model, none),
    set_model_state(intro),
    add(0, 2, c_const_model, none),
    mult(0, -1, c_summarization_supress, none),
    user_retractall(output(_, _, _)),
    mult(0, -1, c_summarization_supress, 0).
test(summarization_of_the_activity_change) :-
    history([rule_configuration(c_summarization2, 0.5), rule_configuration(c_summarization3, 2)]),
    user_retractall(person(_)),
    add_fact(person(a)),
    update_person_count,
    add_fact(person_activity(960, a, 0.2)),
    add_fact(person_activity(1000, a, 0.6)),
    add(960, -1, c_summarization2, 1),
    add(1000, -1, c_summarization2, none),
    add(1000, -1, c_summarization3, V),
    approx(V, 1.2),
    add(960, -1, c_summarization3, V0),
    approx(V0, 1.6).
test(movement_rule_divides_by_the_window) :-
    history([rule_configuration(p_past_head_moving, 400, 0, 1)]),
    add_fact(head_move(1000, 1, a, 40)),
    add_fact(head_move(960, 1, a, 40)),
    add_fact(head_move(960, 2, a, 100)),
    person_rule(p_past_head_moving, 1000, a, V),
    approx(V, 0.25).

:- end_tests(camera_rules).

% ---------------------------------------------------------------------------
:- begin_tests(model, [cleanup(reset_all)]).

model_setup :-
    recording(half_realtime, [1-640-480, 2-640-480], 100000),
    use_config([rule_configuration(m_undefined_intro), rule_configuration(m_intro_presentation),
        rule_configuration(m_intro_presentation, 50000),
        rule_configuration(m_presentation_finish, 10000)]),
    quiet_init.

test(transitions) :-
    model_setup,
    update_model_state(0),
    model_state(intro),
    add_newest(output(0, 1, [('Camera', 1)])),
    update_model_state(1000),
    model_state(intro),
    add_newest(output(2000, 2, [('Camera', 2)])),
    update_model_state(2000),
    model_state(intro),
    update_model_state(2040),
    model_state(presentation),
    update_model_state(80000),
    model_state(presentation),
    update_model_state(90000),
    model_state(finish).
test(intro_ends_after_its_duration) :-
    model_setup,
    update_model_state(0),
    update_model_state(49960),
    model_state(intro),
    update_model_state(50000),
    model_state(presentation).
test(init_main_restarts_the_model) :-
    model_setup,
    update_model_state(0),
    quiet(init_main),
    model_state(undefined).

:- end_tests(model).

% ---------------------------------------------------------------------------
:- begin_tests(choice, [setup(recording(half_realtime, [1-640-480, 2-640-480], 10000)),
        cleanup(reset_all)]).

test(highest_score_wins) :-
    find_best_camera(0, [(2, 0.3), (1, 0.5), (-1, 0.1)], 1).
test(tie_keeps_the_current_camera, [forall(member(Current, [1, 2]))]) :-
    user_retractall(output(_, _, _)),
    user_retractall(last_output_actual(_, _, _)),
    add_newest(output(0, Current, [('Camera', Current)])),
    cache_last_output(1000),
    find_best_camera(1000, [(2, 0.5), (1, 0.5), (3, 0.2)], Current).
test(tie_without_the_current_camera) :-
    user_retractall(output(_, _, _)),
    user_retractall(last_output_actual(_, _, _)),
    add_newest(output(0, 3, [('Camera', 3)])),
    cache_last_output(1000),
    findall(C, ( between(1, 40, _), find_best_camera(1000, [(2, 0.5), (1, 0.5), (3, 0.2)], C) ), Cs),
    sort(Cs, [1, 2]).
test(no_scores_no_choice, [fail]) :-
    find_best_camera(0, [], _).
% A restart draws the same cameras from a tie again, whatever was drawn before it;
% another seed draws others.
test(ties_are_drawn_alike_after_every_restart) :-
    user_retractall(output(_, _, _)),
    Draw = [Cs]>>( quiet(init_main), user_retractall(last_output_actual(_, _, _)),
        findall(C-H, ( between(1, 30, _),
            find_best_camera(1000, [(2, 0.5), (1, 0.5), (3, 0.5), (4, 0.1)], C, H) ), Cs) ),
    call(Draw, First),
    X is random(1000), X >= 0,
    call(Draw, Second),
    First == Second,
    forall(member(_-H, First), H == drawn(3)),
    user_retractall(rule_configuration(s_random_seed, _)),
    add_fact(rule_configuration(s_random_seed, 12345)),
    call(Draw, Other),
    restore_config,
    Other \== First.
test(how_a_choice_was_made) :-
    user_retractall(output(_, _, _)),
    user_retractall(last_output_actual(_, _, _)),
    find_best_camera(0, [(2, 0.3), (1, 0.5)], 1, best),
    add_newest(output(0, 2, [('Camera', 2)])),
    cache_last_output(1000),
    find_best_camera(1000, [(2, 0.5), (1, 0.5)], 2, kept).

:- end_tests(choice).

% ---------------------------------------------------------------------------
:- begin_tests(step, [cleanup(reset_all)]).

test(first_step_shows_the_camera_then_nothing_changes) :-
    recording(half_realtime, [1-640-480, 2-640-480], 10000),
    use_config([rule_configuration(c_const, 2, 0.5)]),
    quiet_init,
    quiet(main_step(0, Output)),
    Output == [('Camera', 2)],
    \+ quiet(main_step(40, _)),
    findall(T, output(T, _, _), [0]).
test(empty_camera_can_be_chosen) :-
    recording(half_realtime, [1-640-480], 10000),
    use_config([rule_configuration(c_summarization4)]),
    quiet_init,
    quiet(main_step(0, Output)),
    Output == [('Camera', -1)].
test(no_positive_score_fails) :-
    recording(half_realtime, [1-640-480], 10000),
    use_config([rule_configuration(c_const, 1, 0)]),
    quiet_init,
    \+ quiet(main_step(0, _)).
% Asked for, each decision leaves one line saying which rule chose the camera,
% every rule's value for it and the candidates best first; a step that changes
% nothing leaves the last one.
test(decision_is_explained_when_asked) :-
    recording(half_realtime, [1-640-480, 2-640-480], 10000),
    use_config([rule_configuration(c_const, 1, 0.25), rule_configuration(c_const, 2, 0.5),
        rule_configuration(c_anti_lazy, 100, 200)]),
    quiet_init,
    add_fact(explain_decisions),
    quiet(main_step(0, _)),
    decision_explanation(Text),
    Text == "0: camera 2 chosen by c_const (c_const 0.5000 = 0.5000, best); candidates: 2 0.5000, 1 0.2500",
    \+ quiet(main_step(40, _)),
    decision_explanation(Text),
    quiet(main_step(160, _)),
    decision_explanation(Later),
    sub_string(Later, 0, _, _, "160: camera 1 chosen by c_const (c_const 0.2500 = 0.2500, best); candidates: 1 0.2500, 2 0.0"),
    user_retractall(explain_decisions).
test(decision_is_exported_as_an_event_fact) :-
    recording(half_realtime, [1-640-480], 10000),
    use_config([rule_configuration(c_const, 1, 1)]),
    quiet_init,
    with_output_to(string(S), main_step(80, _)),
    S == "event_output(80, [(Camera, 1)]).\n".
test(history_queries) :-
    recording(half_realtime, [1-640-480, 2-640-480], 10000),
    quiet_init,
    add_newest(output(0, 1, [('Camera', 1)])),
    add_newest(output(1000, 2, [('Camera', 2)])),
    add_newest(output(2000, 2, [('Camera', 2), (x, 1)])),
    last_output(2500, 2, 1500),
    last_output(500, 1, 500),
    pred_last_output(2500, 2, 1, 1500),
    pred_last_output(2500, 1, 2, 0),
    pred_last_output_parameters(2500, 2, 1, _, [('Camera', 1)]),
    \+ pred_last_output(500, 1, _, _).
test(default_configuration_edits_a_meeting) :-
    recording(half_realtime, [1-640-480, 2-640-480], 30000),
    forall(between(0, 75, K),
        ( T is K * 400,
        head_fact(T, 1, a, 320, 120),
        head_fact(T, 2, b, 320, 120) )),
    add_fact(event_start_speaking(8000, [(person, b)])),
    add_fact(event_stop_speaking(20000, [(person, b)])),
    forall(( between(0, 75, K), T is K * 400 ), ( add_fact(event_head(T, [(camera, 1), (object, 1),
        (centerx, 320), (centery, 120), (minx, 300), (miny, 100), (maxx, 340), (maxy, 140), (person, a)])),
        add_fact(event_head(T, [(camera, 2), (object, 1), (centerx, 320), (centery, 120), (minx, 300),
        (miny, 100), (maxx, 340), (maxy, 140), (person, b)])) )),
    quiet_init,
    quiet(forall(step_time(T), ( main_step(T, _) -> true ; true ))),
    findall(T-C, output(T, C, _), L0),
    reverse(L0, L),
    % Both cameras are introduced, then b's camera while b speaks; no cut within 1.8 s.
    L = [0-_, _-_|_],
    memberchk(T2-2, L), T2 =< 8000,
    last_output(15000, 2),
    \+ ( append(_, [Ta-_, Tb-_|_], L), Tb - Ta < 1800 ).

:- end_tests(step).

% ---------------------------------------------------------------------------
% ---------------------------------------------------------------------------
% Editing habits of the default configuration, on small meetings: two cameras,
% heads every step.
:- begin_tests(edit_habits, [cleanup(reset_all)]).

% Heads of Person in Camera at (X, Y), Height pixels high, every step from From to To.
heads(Camera, Person, X, Y, Height, From, To) :-
    forall(( between(0, 1000000, K), T is From + K * 40, ( T =< To -> true ; !, fail ) ),
        ( Y0 is Y - Height / 2, Y1 is Y + Height / 2,
        add_fact(event_head(T, [(camera, Camera), (object, 1), (centerx, X), (centery, Y),
            (minx, X), (miny, Y0), (maxx, X), (maxy, Y1), (person, Person)])) )).
utterance(Person, From, To) :-
    add_fact(event_start_speaking(From, [(person, Person)])),
    add_fact(event_stop_speaking(To, [(person, Person)])).
% The physical camera shown at each decision, oldest first.
shown_cameras(Shots) :-
    quiet_init,
    quiet(forall(step_time(T), ( main_step(T, _) -> true ; true ))),
    findall(T-P, ( decision(T, C), camera_parent_or_self(C, P) ), Shots).
shown_at(Shots, T, Camera) :-
    findall(C, ( member(T0-C, Shots), T0 =< T ), Cs),
    last(Cs, Camera).
% a speaks from 1 s in his close shot; b, in his, says "yes" at 9 s inside a's
% turn, or takes the turn from a at 9 s.
two_close_shots(Case) :-
    recording(half_realtime, [1-640-480, 2-640-480], 24000),
    heads(1, a, 320, 200, 120, 0, 24000),
    heads(2, b, 320, 200, 120, 0, 24000),
    ( Case = yes(Length) ->
        utterance(a, 1000, 24000),
        End is 9000 + Length,
        utterance(b, 9000, End)
    ; Case = turn(Stop),
        utterance(a, 1000, Stop),
        utterance(b, 9000, 24000) ).

% A "yes" inside a's turn draws no cut; a turn of b does, by the time it starts
% (the rules know what follows) or, where b starts before a stops, when a stops;
% no shot is shorter than 2 s.
test(interjection_or_turn, [forall(member(Case-Cut, [yes(500)-no, yes(1400)-no,
        turn(8700)-by(9000), turn(9400)-by(9440)]))]) :-
    two_close_shots(Case),
    shown_cameras(Shots),
    \+ ( append(_, [Ta-_, Tb-_|_], Shots), Tb - Ta < 2000 ),
    shown_at(Shots, 8000, 1),
    ( Cut == no ->
        forall(( member(T-C, Shots), T > 5000, T < 20000 ), C == 1)
    ; Cut = by(Latest),
        once(( member(T-2, Shots), T > 5000 )),
        T >= 8000, T =< Latest,
        shown_at(Shots, 14000, 2) ).
% The speaker, seen large by camera 1 and small (a quarter of the height) by the
% wide camera 2, is shown by camera 1 once every camera has been introduced.
test(tightest_camera_wins) :-
    recording(half_realtime, [1-640-480, 2-640-480], 20000),
    heads(1, a, 330, 200, 120, 0, 20000),
    heads(2, a, 320, 280, 30, 0, 20000),
    heads(2, b, 480, 280, 30, 0, 20000),
    utterance(a, 500, 20000),
    shown_cameras(Shots),
    forall(( member(T-C, Shots), T > 5000 ), C == 1),
    shown_at(Shots, 19000, 1),
    !,
    once(person_visible(10000, a, 1, V1)),
    once(person_visible(10000, a, 2, V2)),
    V1 > 1.5 * V2.
test(size_weight) :-
    recording(half_realtime, [1-640-480, 2-640-480], 1000),
    quiet_init,
    forall(member(Height-K, [30-0.5, 120-1.0, 240-1.0]),
        ( Y0 is 240 - Height / 2, Y1 is 240 + Height / 2,
        user_retractall(head(_, _, _, _, _, _, _, _, _, _)),
        add_fact(head(0, 1, 1, 320, 240, 320, Y0, 320, Y1, a)),
        size_weight(0, a, 1, 600, 600, K0),
        approx(K0, K) )).
% A tracker's gap of 2 s leaves the person seen; a person who has left the
% picture (no head after) is gone; without the setting a gap hides him.
test(tracker_gaps, [forall(member(Config-At-Seen, [default-2000-yes, default-5000-no,
        none-2000-no]))]) :-
    recording(half_realtime, [1-640-480], 8000),
    heads(1, a, 320, 200, 60, 0, 1000),
    heads(1, a, 320, 200, 60, 3000, 4000),
    ( Config == none -> use_config([rule_configuration(s_person_visible_window, 600, 600)]) ; true ),
    quiet_init,
    ( person_visible(At, a, 1, _) -> Seen == yes ; Seen == no ).
% In real time a head last seen at the picture's edge (x 10 of 640) has left it
% and is gone once the window is past (at 2 s, a second after it); one last seen
% inside it is held through the gap.  Without the line both are held; Half RT
% holds neither, since no head comes after.
test(gone_at_the_edge, [forall(member(Mode-Config-X-Seen, [realtime-default-10-no,
        realtime-default-320-yes, realtime-none-10-yes, half_realtime-default-320-no]))]) :-
    recording(Mode, [1-640-480], 8000),
    ( Config == none -> user_retractall(rule_configuration(s_person_gone_at_edge, _)) ; true ),
    % In real time the heads come after init, as the steps hand them over.
    ( Mode == realtime -> quiet_init, heads(1, a, X, 200, 60, 0, 1000), quiet(import_step)
    ; heads(1, a, X, 200, 60, 0, 1000), quiet_init ),
    ( person_visible(2000, a, 1, _) -> Seen == yes ; Seen == no ).
% The camera shown keeps a lead of half as much again; others get none.
test(current_camera_keeps_a_lead) :-
    recording(half_realtime, [1-640-480, 2-640-480], 10000),
    quiet_init,
    add_newest(output(0, 1, [('Camera', 1)])),
    cache_last_output(5000),
    findall(C-V, ( member(C, [1, 2]), mult_camera_rule(c_keep_current, 5000, C, V) ), L),
    L == [1-1.5].

:- end_tests(edit_habits).

:- begin_tests(realtime_edit, [cleanup(reset_all)]).

% The host's real-time loop at queue 0: the events of each 40 ms step handed to
% the rules as they become due, then the decision of that step.  The physical
% camera shown at each decision, oldest first.
realtime_shots(Events, Shots) :-
    msort(Events, Pending),
    quiet_init,
    end(End),
    findall(T, ( between(0, 1000000, K), T is K * 40, ( T =< End -> true ; !, fail ) ), Times),
    with_output_to(string(_), realtime_loop(Times, Pending)),
    findall(T-P, ( decision(T, C), camera_parent_or_self(C, P) ), Shots).
realtime_loop([], _).
realtime_loop([T|Ts], Pending) :-
    partition([T0-_]>>(T0 =< T), Pending, Due, Rest),
    forall(member(_-E, Due), add_fact(E)),
    ( Due == [] -> true ; import_step ),
    real_time_generate(T),
    ( realtime_step(T, _) -> true ; true ),
    realtime_loop(Ts, Rest).
head_events(Camera, Person, X, Y, Height, From, To, Events) :-
    findall(T-event_head(T, [(camera, Camera), (object, 1), (centerx, X), (centery, Y),
            (minx, X), (miny, Y0), (maxx, X), (maxy, Y1), (person, Person)]),
        ( between(0, 1000000, K), T is From + K * 40, ( T =< To -> true ; !, fail ),
        Y0 is Y - Height / 2, Y1 is Y + Height / 2 ),
        Events).
voice(Person, From, To, [From-event_start_speaking(From, [(person, Person)]),
        To-event_stop_speaking(To, [(person, Person)])]).
% The default configuration without the lines of Keys.
leave_out(Keys) :-
    forall(( member(Key, Keys), between(1, 11, N) ),
        ( functor(H, rule_configuration, N), arg(1, H, Key), user_retractall(H) )).
first_cut_to(Shots, Camera, After, T) :-
    once(( member(T-Camera, Shots), T > After )).
% a speaks in his close shot (camera 1) from 1 s to Stop; b, in his (camera 2),
% from Start to End.  Config: the lines of the default configuration left out.
close_shots_in_real_time(Stop, Start, End, LeftOut, Shots) :-
    recording(realtime, [1-640-480, 2-640-480], 20000),
    leave_out(LeftOut),
    head_events(1, a, 320, 200, 120, 0, 20000, Ha),
    head_events(2, b, 320, 200, 120, 0, 20000, Hb),
    voice(a, 1000, Stop, Va),
    voice(b, Start, End, Vb),
    append([Ha, Hb, Va, Vb], Events),
    realtime_shots(Events, Shots).

% A voice of b inside a's turn draws no cut while a goes on speaking, however
% long it lasts below the wait for a voice that overlaps another (1.3 s); once a
% has stopped, b's voice is a turn after two steps of its own; one that overlaps a's
% for longer than the wait is a turn, but the shot stays with a while both speak.
% Without the alone line every voice waits the 1.3 s.
test(when_a_new_voice_earns_a_cut, [forall(member(Stop-Start-End-LeftOut-Cut, [
        16000-9000-9500-[]-none, 16000-9000-10200-[]-none,
        8700-9000-16000-[]-(9080-9160), 9400-9000-16000-[]-(9400-9480),
        12000-9000-16000-[]-(12000-12080),
        8700-9000-16000-[s_utterance_alone]-(10300-10400)]))]) :-
    close_shots_in_real_time(Stop, Start, End, LeftOut, Shots),
    ( Cut == none -> \+ first_cut_to(Shots, 2, 5000, _)
    ; Cut = Earliest-Latest,
        first_cut_to(Shots, 2, 5000, T),
        T >= Earliest, T =< Latest ).
% a's close shot (camera 1), and a wide shot (camera 2) of a, b and c, which wins
% when nobody speaks.  After a stops at 8 s, his shot stays 3 s while nobody
% speaks; without the hold the wide shot comes as soon as the lead allows.
test(hold_in_silence, [forall(member(LeftOut-Earliest, [[]-11000, [c_hold_in_silence]-8000]))]) :-
    recording(realtime, [1-640-480, 2-640-480], 16000),
    leave_out(LeftOut),
    head_events(1, a, 320, 200, 120, 0, 16000, Ha),
    head_events(2, a, 160, 200, 80, 0, 16000, Wa),
    head_events(2, b, 320, 200, 80, 0, 16000, Wb),
    head_events(2, c, 480, 200, 80, 0, 16000, Wc),
    voice(a, 1000, 8000, Va),
    append([Ha, Wa, Wb, Wc, Va], Events),
    realtime_shots(Events, Shots),
    first_cut_to(Shots, 2, 7000, T),
    T >= Earliest,
    T =< Earliest + 1000.
% The speaker's tightest cameras: the largest head and those of at least 85 % of
% it (camera 2's 110 px against camera 1's 120 px, not the wide camera 3's 30
% px), and their cut-outs; none while nobody is active enough.
test(speaker_tightest, [forall(member(Activity-Expected, [0.9-[1-1.3, 2-1.3, 10201-1.3], 0.3-[]]))]) :-
    recording(realtime, [1-640-480, 2-640-480, 3-640-480], 4000),
    quiet_init,
    forall(member(C-H, [1-120, 2-110, 3-30]),
        ( Y0 is 240 - H / 2, Y1 is 240 + H / 2,
        forall(between(0, 25, K), ( T is K * 40, add_fact(head(T, C, 1, 320, 240, 320, Y0, 320, Y1, a)) )) )),
    add_fact(person(a)),
    add_fact(virtual_camera(1, 201, 2, 320, 240)),
    add_fact(person_activity(1000, a, Activity)),
    findall(C-F, ( member(C, [1, 2, 3, 10201]), mult_camera_rule(c_speaker_tightest, 1000, C, F) ), Found),
    Found == Expected.

% Asked for, the explanation of a cut says what made it wait since the decision
% before: b's voice that did not count yet, then the minimum shot length that
% kept a's camera back after b's short turn.
test(waits_are_explained) :-
    recording(realtime, [1-640-480, 2-640-480], 14000),
    head_events(1, a, 320, 200, 120, 0, 14000, Ha),
    head_events(2, b, 320, 200, 120, 0, 14000, Hb),
    voice(a, 1000, 8700, Va),
    voice(b, 9000, 9900, Vb),
    voice(a, 10000, 14000, Va2),
    append([Ha, Hb, Va, Vb, Va2], Events),
    add_fact(explain_decisions),
    msort(Events, Pending),
    quiet_init,
    findall(T, ( between(0, 350, K), T is K * 40 ), Times),
    with_output_to(string(_), realtime_explained(Times, Pending, Texts)),
    user_retractall(explain_decisions),
    memberchk(9080-ToB, Texts),
    sub_string(ToB, _, _, _, "waited: b's voice from 9000 not yet a turn at 40 ms (1300 ms while another speaks, 80 ms alone)"),
    member(TA-ToA, Texts), TA > 9080,
    TA >= 11200,
    sub_string(ToA, _, _, _, "camera 1 held back from 10"),
    sub_string(ToA, _, _, _, "by the minimum shot length (c_anti_quick, 2000 ms)"),
    !.
% The explanation of every decision of the real-time loop, as it is made.
realtime_explained([], _, []).
realtime_explained([T|Ts], Pending, Texts) :-
    partition([T0-_]>>(T0 =< T), Pending, Due, Rest),
    forall(member(_-E, Due), add_fact(E)),
    ( Due == [] -> true ; import_step ),
    real_time_generate(T),
    ( realtime_step(T, _) -> decision_explanation(Text), Texts = [T-Text|Texts1] ; Texts = Texts1 ),
    realtime_explained(Ts, Rest, Texts1).

:- end_tests(realtime_edit).

:- begin_tests(garbage_collector, [cleanup(reset_all)]).

gc_setup(Mode) :-
    recording(Mode, [1-640-480], 100000),
    use_config([rule_configuration(s_garbage_collector, 3000)]),
    quiet_init,
    forall(member(T, [0, 1000, 5000]), add_newest(output(T, 1, [('Camera', 1)]))),
    forall(member(T, [0, 4000]), ( add_fact(slide(T, 1)), head_fact(T, 1, a, 1, 1),
        add_fact(head_move(T, 1, a, 1)), add_fact(hand_move(T, 1, a, 1)) )).
times(Goal, T, Ts) :-
    findall(T, Goal, Ts0),
    msort(Ts0, Ts).

test(history_is_cut_at_the_window) :-
    gc_setup(half_realtime),
    garbage_collector(6000),
    times(output(T, _, _), T, [5000]),
    times(head(T, _, _, _, _, _, _, _, _, _), T, [0, 4000]).
test(last_output_is_kept) :-
    gc_setup(half_realtime),
    garbage_collector(9000),
    times(output(T, _, _), T, [0, 1000, 5000]).
test(real_time_mode_forgets_heads_and_slides) :-
    gc_setup(realtime),
    garbage_collector(6000),
    times(output(T, _, _), T, [5000]),
    times(slide(T, _), T, [4000]),
    times(head(T, _, _, _, _, _, _, _, _, _), T, [4000]),
    times(head_move(T, _, _, _), T, [4000]),
    times(hand_move(T, _, _, _), T, [4000]),
    garbage_collector(9000),
    times(slide(T, _), T, [4000]).
test(real_time_modes_forget_old_activity) :-
    forall(member(Mode-Kept, [realtime-[4000, 4000], half_realtime-[4000, 4000],
                              offline-[0, 0, 4000, 4000]]),
        ( gc_setup(Mode),
          user_retractall(person_activity(_, _, _)),
          forall(( member(T, [0, 4000]), member(P, [a, b]) ), add_fact(person_activity(T, P, 1))),
          garbage_collector(6000),
          times(user:person_activity(T, _, _), T, Kept) )).

:- end_tests(garbage_collector).

% ---------------------------------------------------------------------------
:- begin_tests(import, [cleanup(reset_all)]).

some_events :-
    add_fact(event_start_speaking(1000, [(person, x)])),
    add_fact(event_head(0, [(camera, 1), (object, 2), (centerx, 5), (centery, 6), (minx, 1),
        (miny, 2), (maxx, 9), (maxy, 10), (person, b)])),
    add_fact(event_head(40, [(camera, 1), (object, 2), (centerx, 5)])),
    add_fact(event_prezentation_exchange(2000, [(camera, 1)])),
    add_fact(event_prezentation_board(0, [(camera, 1), (x1, 1), (y1, 2), (x2, 3), (y2, 4),
        (x3, 5), (y3, 6), (x4, 7), (y4, 8)])),
    add_fact(event_sit(500, [(individual, x)])).

test(half_real_time_imports_everything_at_init) :-
    recording(half_realtime, [1-640-480], 10000),
    add_fact(fixed_person_translate(x, a)),
    some_events,
    quiet_init,
    start_speaking(1000, a),
    movement(500, a, sit),
    findall(T, head(T, 1, 2, 5, 6, 1, 2, 9, 10, b), [0]),
    slide(2000, 1),
    silverscreen(0, 1, 1, 2, 3, 4, 5, 6, 7, 8),
    findall(P, person(P), [a, b]),
    person_count(2),
    event_start_speaking(1000, _).
test(real_time_imports_each_event_once) :-
    recording(realtime, [1-640-480], 10000),
    some_events,
    quiet_init,
    \+ event_start_speaking(_, _),
    \+ start_speaking(_, _),
    some_events,
    import_step,
    import_step,
    findall(T, start_speaking(T, x), [1000]),
    findall(T, movement(T, x, sit), [500]),
    findall(T, head(T, _, _, _, _, _, _, _, _, _), [0]),
    \+ event_head(_, _),
    person_count(2).
test(missing_kinds_are_no_error) :-
    recording(realtime, [1-640-480], 10000),
    quiet_init,
    abolish_event(event_teacher/2),
    import_step.
abolish_event(N/A) :-
    functor(H, N, A),
    user_retractall(H).

:- end_tests(import).

% ---------------------------------------------------------------------------
:- begin_tests(movement_pass, [cleanup(reset_all)]).

% Boxes as T-Camera-Object-Person-X-Y: two objects of one person, boxes out of the
% order of their keys, gaps, a person in two cameras, an object seen anew.
movement_boxes([0-1-1-a-10-10, 0-2-1-a-50-50, 0-1-2-a-30-30, 0-1-3-a-70-70, 40-1-2-a-31-33,
    40-1-3-a-70.7-71.3, 40-1-1-a-14.1-13,
    40-2-1-a-50-52, 40-1-1-b-5-5, 80-1-1-b-6-9, 80-1-1-a-20-20, 160-1-1-a-21-20,
    200-2-3-a-1-1, 200-1-1-a-22-25, 200-1-2-a-30-30, 240-2-3-a-2-3, 240-1-2-a-31-30]).

moves_made(Kind, Moves) :-
    move_fact(Kind, T, C, P, D, Fact),
    findall(m(T, C, P, D), user:Fact, Moves).

test(init_makes_the_movements_of_the_steps_in_their_order, [forall(member(Kind, [head, hand]))]) :-
    recording(half_realtime, [1-640-480, 2-640-480], 280),
    quiet_init,
    movement_boxes(Boxes),
    forall(member(T-C-O-P-X-Y, Boxes),
        ( Fact =.. [Kind, T, C, O, X, Y, X, Y, X, Y, P], add_fact(Fact) )),
    quiet(init_head),
    quiet(init_hand),
    moves_made(Kind, Pass),
    Pass \== [],
    user_retractall(head_move(_, _, _, _)),
    user_retractall(hand_move(_, _, _, _)),
    forall(step_time(T), generate_all_move(Kind, T, 40)),
    moves_made(Kind, Steps),
    assertion(Pass == Steps).

:- end_tests(movement_pass).

% ---------------------------------------------------------------------------
:- begin_tests(teacher, [cleanup(reset_all)]).

test(teacher_heads_keep_their_place) :-
    recording(half_realtime, [1-640-480], 400),
    add_fact(event_teacher(40, [(camera, 1), (object, 1), (centerx, 10), (centery, 20),
        (divergencex, 0), (divergencey, 0), (size, 1499)])),
    add_fact(event_teacher(80, [(camera, 1), (object, 1), (centerx, 30), (centery, 40),
        (divergencex, 0), (divergencey, 0), (size, 1500)])),
    add_fact(event_teacher(200, [(camera, 1), (object, 1), (centerx, 50), (centery, 60),
        (divergencex, 0), (divergencey, 0), (size, 2000)])),
    quiet_init,
    \+ head(40, _, _, _, _, _, _, _, _, _),
    head(80, 1, 1, 30, 40, 30, 40, 30, 40, a),
    head(160, 1, 1, 30, 40, 30, 40, 30, 40, a),
    head(200, 1, 1, 50, 60, 50, 60, 50, 60, a),
    head(400, 1, 1, 50, 60, 50, 60, 50, 60, a),
    \+ ( head(160, 1, 1, X, _, _, _, _, _, a), X =\= 30 ),
    person(a).

:- end_tests(teacher).

% ---------------------------------------------------------------------------
:- begin_tests(virtual_cameras, [cleanup(reset_all)]).

test(moving_ids, [forall(member(P-Id, [a-200, f-205, '7'-197, ab-none, g-none, 12-none]))]) :-
    ( person_moving_id(P, Id0) -> Id0 == Id ; Id == none ).
test(camera_view_of_a_fixed_cut_out) :-
    recording(half_realtime, [1-640-480], 1000),
    use_config([rule_configuration(s_fixed_virtual_cameras, 1, 5, 2, 160, 120)]),
    quiet_init,
    findall(C-X-Y-W-H-P-V, camera(C, X, Y, W, H, P, V), Cameras),
    Cameras == [1-0-0-640-480-1-1, 10005-0-0-320-240-1-5, -1-(-1)-(-1)-(-1)-(-1)-(-1)-(-1)],
    parent_camera(10005, 1),
    \+ parent_camera(1, _).
test(last_board_of_a_camera_wins) :-
    recording(half_realtime, [1-640-480], 1000),
    use_config([rule_configuration(s_silverscreen_virtual_cameras, 1.5)]),
    add_fact(event_prezentation_board(0, [(camera, 1), (x1, 1), (y1, 1), (x2, 2), (y2, 1),
        (x3, 2), (y3, 2), (x4, 1), (y4, 2)])),
    add_fact(event_silverscreen(500, [(camera, 1), (x1, 10), (y1, 10), (x2, 20), (y2, 10),
        (x3, 20), (y3, 20), (x4, 10), (y4, 20)])),
    quiet_init,
    findall(V, virtual_camera(1, V, 1, 0, 0), [400]),
    findall(X1, perspective_virtual_camera(10400, X1, _, _, _, _, _, _, _, 1.5), [1]).

% Person a's head at x = 320 (jitter of 2 pixels) until 2000, then at x = 500.
moving_setup :-
    recording(half_realtime, [1-640-480], 4000),
    use_config([rule_configuration(s_moving_virtual_cameras, 2, 0, 0.5, 1, 1, 400, 400, 400,
        0.0001, 1)]),
    forall(( between(0, 100, K), T is K * 40 ),
        ( ( T < 2000 -> X is 320 + 2 * (K mod 2) ; X = 500 ),
        add_fact(event_head(T, [(camera, 1), (object, 1), (centerx, X), (centery, 200),
            (minx, X), (miny, 180), (maxx, X), (maxy, 220), (person, a)])) )),
    quiet_init.
% A moving camera holds its person's head, with the shoulders where there is room:
% it moves as far as that needs, and zooms less only for a head that does not fit.
test(moving_camera_holds_its_person, [forall(member(Box-Put-Held, [
        b(300, 200, 340, 240)-v(2, 320, 240)-v(2, 320, 240),
        b(330, 200, 370, 240)-v(2, 160, 240)-v(2, 250, 240),
        b(300, 100, 340, 400)-v(2, 320, 240)-v(1.6, 320, 250)]))]) :-
    Box = b(X0, Y0, X1, Y1),
    Put = v(Zoom0, PX, PY),
    held_view(640, 480, X0, Y0, X1, Y1, Zoom0, PX, PY, Zoom, X, Y),
    Held = v(WZ, WX, WY),
    approx(Zoom, WZ),
    approx(X, WX),
    approx(Y, WY).
test(moving_camera_stays_inside_its_threshold) :-
    moving_setup,
    findall(T-X-Y, moving_virtual_camera(T, 1, 200, 2, X, Y, 1, 1), Moves0),
    msort(Moves0, [0-321-240|Moves]),
    \+ ( member(T1-_-_, Moves), T1 < 1000 ),
    set_virtual_camera_time(0),
    set_virtual_camera_time(1000),
    virtual_camera(1, 200, 2, 321, 240),
    virtual_camera_size(1, 200, 1, 1).
test(moving_camera_eases_toward_a_move) :-
    moving_setup,
    findall(T-X, ( moving_virtual_camera(T, 1, 200, _, X, _, _, _), T > 1000 ), Moves0),
    msort(Moves0, [_-X1|Moves]),
    X1 > 320, X1 < 340,
    last(Moves, _-XLast),
    XLast > X1,
    XLast =< 480.

% A step that left a choice point behind would keep a frame of every step of the
% recording on the stack.
test(moving_camera_sweep_is_deterministic) :-
    moving_setup,
    moving_configuration(Config),
    call_cleanup(sweep_moving_camera(Config, 1, a, 200), Det = true),
    Det == true.

test(real_time_moving_camera_follows_the_heads_known_now) :-
    recording(realtime, [1-640-480], 4000),
    use_config([rule_configuration(s_moving_virtual_cameras, 2, 0, 0.5, 1, 1, 400, 400, 400,
        0.0001, 1)]),
    quiet_init,
    forall(( between(0, 30, K), T is K * 40 ),
        ( ( T < 1000 -> X = 320 ; X = 560 ),
        add_fact(event_head(T, [(camera, 1), (object, 1), (centerx, X), (centery, 200),
            (minx, X), (miny, 180), (maxx, X), (maxy, 220), (person, a)])) )),
    import_step,
    person(a),
    update_virtual_cameras(0),
    update_virtual_cameras(40),
    findall(T-X, moving_virtual_camera(T, 1, 200, 2, X, 240, 1, 1), [0-320]),
    update_virtual_cameras(400),
    moving_virtual_camera(400, 1, 200, 2, X1, 240, 1, 1),
    X1 > 320,
    X1 < 480,
    % A restart places the cut-out anew at the first step.
    quiet(init_main),
    set_virtual_camera_time(0),
    update_virtual_cameras(0),
    set_virtual_camera_time(0),
    virtual_camera(1, 200, 2, 320, 240).

:- end_tests(virtual_cameras).

% ---------------------------------------------------------------------------
:- begin_tests(edit_step, [cleanup(reset_all)]).

% a speaks from 0.5 s and walks from x = 160 to 480 between 4 s and 8 s in a wide
% camera (a head every frame), where a cut-out that follows him shows him best.
walking_head(T, event_head(T, [(camera, 1), (object, 1), (centerx, X), (centery, 300),
        (minx, X), (miny, 270), (maxx, X), (maxy, 330), (person, a)])) :-
    ( T < 4000 -> X = 160 ; T < 8000 -> X is 160 + (T - 4000) * 8 / 100 ; X = 480 ).
% A camera at Fps frames a second (its frame duration the recording's step, its
% frames at whole milliseconds) and the host's loop at a step of its own, deciding
% 1 s behind: the x centres of the cut-out whenever it is shown at full zoom.
cut_out_centres(Mode, Fps, Step, Xs) :-
    recording(Mode, [1-640-480], 20000),
    user_retractall(step(_)),
    FrameStep is round(1000 / Fps),
    add_fact(step(FrameStep)),
    findall(T-E, ( between(0, 1000, K), T is round(K * 1000 / Fps), T =< 20000, walking_head(T, E) ),
        Heads),
    Events = [500-event_start_speaking(500, [(person, a)])|Heads],
    ( Mode == half_realtime -> forall(member(_-E, Events), add_fact(E)), Pending = []
    ; Pending = Events ),
    quiet_init,
    Lag is ceiling(1000 / Step) * Step,
    findall(T, ( between(0, 1000, K), T is K * Step, T =< 20000 ), Times),
    host_steps(Times, Mode, Lag, Pending, Outputs),
    findall(X, ( member(O, Outputs), memberchk((zoomratio, 2), O), memberchk((zoomcenterx, X), O) ),
        Xs).
host_steps([], _, _, _, []).
host_steps([T|Ts], Mode, Lag, Pending, Outputs) :-
    ( Mode == realtime ->
        partition([T0-_]>>(T0 =< T), Pending, Due, Rest),
        forall(member(_-E, Due), add_fact(E)),
        ( Due == [] -> true ; import_step ),
        real_time_generate(T),
        Goal = realtime_step(D, O)
    ; Rest = Pending,
        Goal = main_step(D, O) ),
    D is T - Lag,
    ( D >= 0, quiet(Goal) -> Outputs = [O|Outputs1] ; Outputs = Outputs1 ),
    host_steps(Ts, Mode, Lag, Rest, Outputs1).

% Deciding at a step other than the recording's (33 ms as for cameras at 30 frames
% a second, 20, 50), or with cameras at 30 frames a second, whose frames fall
% between the steps, the cut-out follows the walk as at 25 frames a second and the
% recording's own step: as far, through most of the same places (a longer step
% passes over some).
test(cut_out_follows_at_any_step, [forall(( member(Mode, [half_realtime, realtime]),
        member(Fps-Step, [25-33, 25-20, 25-50, 30-33, 30-40]) ))]) :-
    cut_out_centres(Mode, 25, 40, Xs40),
    cut_out_centres(Mode, Fps, Step, Xs),
    max_list(Xs40, Far40),
    Far40 > 0.6,
    max_list(Xs, Far),
    abs(Far - Far40) < 0.02,
    sort(Xs40, Places40),
    sort(Xs, Places),
    length(Places40, N40),
    length(Places, N),
    N >= 0.75 * N40.

:- end_tests(edit_step).

% ---------------------------------------------------------------------------
:- begin_tests(output_rules, [cleanup(reset_all)]).

output_setup(Config) :-
    recording(half_realtime, [1-640-480, 2-640-480, 3-640-480], 100000),
    use_config([rule_configuration(s_fixed_virtual_cameras, 1, 5, 2, 160, 120),
        rule_configuration(s_person_visible_window, 40, 40)|Config]),
    quiet_init.
shown(T, Camera, List) :-
    add_newest(output(T, Camera, List)).
pairs_approx([], []).
pairs_approx([(N, V)|Ps], [(N, W)|Qs]) :-
    ( number(W) -> approx(V, W) ; V == W ),
    pairs_approx(Ps, Qs).

test(zoom_in_ramp_and_zoom_out) :-
    output_setup([rule_configuration(o_virtual_cameras_zooming_moving, 1000, 1, 1),
        rule_configuration(o_virtual_cameras_simple)]),
    shown(0, 1, [('Camera', 1)]),
    insert_output(2000, 10005, [], L0),
    pairs_approx(L0, [('Camera', 1), (effect2, zoom), (zoomratio, 1), (zoomcenterx, 0.5),
        (zoomcentery, 0.5)]),
    shown(2000, 10005, L0),
    insert_output(2500, 10005, [], L1),
    pairs_approx(L1, [('Camera', 1), (effect2, zoom), (zoomratio, 1.5), (zoomcenterx, 0.3333333333333333),
        (zoomcentery, 0.3333333333333333)]),
    insert_output(3000, 10005, [], L2),
    pairs_approx(L2, [('Camera', 1), (effect2, zoom), (zoomratio, 2), (zoomcenterx, 0.25),
        (zoomcentery, 0.25)]),
    shown(3000, 10005, L2),
    insert_output(5000, 1, [], L3),
    pairs_approx(L3, [('Camera', 1), (effect2, zoom), (zoomratio, 2), (zoomcenterx, 0.25),
        (zoomcentery, 0.25)]),
    shown(5000, 1, L3),
    insert_output(6000, 1, [], L4),
    L4 == [('Camera', 1)].
test(pan_between_cut_outs_of_one_camera) :-
    output_setup([rule_configuration(o_virtual_cameras_zooming_moving, 1000, 0, 1)]),
    add_fact(virtual_camera(1, 6, 4, 480, 120)),
    shown(0, 10005, [('Camera', 1)]),
    insert_output(1000, 10006, [], L0),
    pairs_approx(L0, [('Camera', 1), (effect2, zoom), (zoomratio, 2), (zoomcenterx, 0.25),
        (zoomcentery, 0.25)]),
    shown(1000, 10006, L0),
    insert_output(1500, 10006, [], L1),
    pairs_approx(L1, [('Camera', 1), (effect2, zoom), (zoomratio, 3), (zoomcenterx, 0.5),
        (zoomcentery, 0.25)]).
test(simple_cut_out_with_crop) :-
    output_setup([rule_configuration(o_virtual_cameras_simple)]),
    add_fact(virtual_camera_size(1, 5, 0.5, 0.8)),
    insert_output(0, 10005, [], L),
    pairs_approx(L, [('Camera', 1), ('EffectVCS1', 'ZoomVCS1'), ('ZoomVCS1Ratio', 2),
        ('ZoomVCS1CenterX', 0.25), ('ZoomVCS1CenterY', 0.25), ('EffectVCS2', 'CropVCS2'),
        ('CropVCS2Left', 0.25), ('CropVCS2Top', 0.1), ('CropVCS2Right', 0.75),
        ('CropVCS2Bottom', 0.9)]).
test(board_is_rectified_not_zoomed) :-
    output_setup([rule_configuration(o_virtual_cameras_zooming_moving, 1000, 1, 1),
        rule_configuration(o_virtual_cameras_simple), rule_configuration(o_perspective_cameras_simple)]),
    add_fact(virtual_camera(2, 400, 1, 0, 0)),
    add_fact(perspective_virtual_camera(20400, 64, 48, 576, 48, 576, 432, 64, 432, 1.3333)),
    shown(0, 2, [('Camera', 2)]),
    insert_output(1000, 20400, [], L),
    pairs_approx(L, [('Camera', 2), ('EffectPCS1', 'PerspectivePCS1'), ('PerspectivePCS1X1', 0.1),
        ('PerspectivePCS1Y1', 0.1), ('PerspectivePCS1X2', 0.9), ('PerspectivePCS1Y2', 0.1),
        ('PerspectivePCS1X3', 0.9), ('PerspectivePCS1Y3', 0.9), ('PerspectivePCS1X4', 0.1),
        ('PerspectivePCS1Y4', 0.9), ('PerspectivePCS1AspectRatio', 1.3333)]).

% Heads in camera 3 at the given x positions, after a shot of camera 3.
pip_case(Xs, Chosen, Inset) :-
    output_setup([rule_configuration(o_pip_in_third_camera)]),
    forall(nth1(I, Xs, X), ( nth1(I, [a, b], P), add_fact(person(P)), head_fact(1000, 3, P, X, 100) )),
    shown(0, 3, [('Camera', 3)]),
    insert_output(1000, Chosen, [], [('Camera', Chosen)|Inset]).
test(inset_away_from_the_people, [forall(member(Xs-Chosen-Mirror-CX, [[400, 500]-2-yes-0.2,
        [400, 500]-1-no-0.2, [100, 200]-1-yes-0.8, [100, 200]-2-no-0.8, [320]-2-yes-0.2]))]) :-
    pip_case(Xs, Chosen, Inset),
    Tail = [(effect4, stack), (stackcamera, 1000000), (effect5, basic), (basiccamera, 3),
        (effect6, pip), (pipcamera, 1000000), (pipcenterx, CX), (pipcentery, '0.2'), (pipratio, '0.4')],
    ( Mirror == yes -> Inset == [(effect3, hmirror)|Tail] ; Inset == Tail ).
test(no_inset_with_people_on_both_halves) :-
    pip_case([100, 500], 2, Inset),
    Inset == [].
test(no_inset_without_people_in_camera_3) :-
    pip_case([], 2, Inset),
    Inset == [].

test(logos_are_numbered_in_their_order) :-
    output_setup([rule_configuration(o_logo, 5, 0.9, 0.1, 0.1, 0.1),
        rule_configuration(o_logo, 6, 0.1, 0.1, 0.2, 0.2), rule_configuration(o_logo, 7, 0.5, 0.9, 0.1, 0.1)]),
    set_model_state(intro),
    insert_output(0, 1, [], [('Camera', 1)]),
    set_model_state(presentation),
    insert_output(0, 1, [], L),
    findall(N-V, ( member((N, V), L), sub_atom(N, 0, _, _, 'EffectL') ), Effects),
    Effects == ['EffectL1'-'PIPL1', 'EffectL2'-'PIPL2', 'EffectL3'-'PIPL3'],
    once(append(_, [('EffectL3', 'PIPL3'), ('PIPL3Camera', 7), ('PIPL3CenterX', 0.5), ('PIPL3CenterY', 0.9),
        ('PIPL3RatioX', 0.1), ('PIPL3RatioY', 0.1), ('PIPL3Transparent', 1)], L)),
    insert_output(0, -1, [], [('Camera', -1)]).
test(single_logo_rules_outside_the_order) :-
    output_setup([rule_configuration(o_logo2, 5, 0.9, 0.1, 0.1, 0.1)]),
    set_model_state(presentation),
    insert_output(0, 1, [], [('Camera', 1)]),
    output_rule(o_logo2, 0, 1, [('Camera', 1)], [], [_, ('EffectL2', 'PIPL2')|_]).

fade_pairs(P, PEnd, [('Effect', 'Fade1'), ('Fade1Percent', P), ('Fade1Color', '0x00ffffff'),
        ('AudioEffect', 'AudioFade1'), ('AudioFadePercentBegin', P), ('AudioFadePercentEnd', PEnd)]).
test(fade_out_shows_the_previous_shot_then_fade_in) :-
    output_setup([rule_configuration(o_summarization_fade_out, 1000),
        rule_configuration(o_summarization_fade_in, 1000), rule_configuration(o_virtual_cameras_simple)]),
    set_model_state(presentation),
    insert_output(0, 10005, [], Shot),
    shown(0, 10005, Shot),
    insert_output(2000, -1, [], L0),
    fade_pairs(0, 4, F0),
    append(Shot, F0, Expected0),
    pairs_approx(L0, Expected0),
    record_output_quietly(2000, -1, L0),
    output(2000, -1, _),
    insert_output(2500, -1, [], L1),
    fade_pairs(50, 54, F1),
    append(Shot, F1, Expected1),
    pairs_approx(L1, Expected1),
    record_output_quietly(2500, -1, L1),
    insert_output(3000, -1, [], [('Camera', -1)]),
    insert_output(4000, 1, [], L2),
    fade_pairs(100, 96, F2),
    pairs_approx(L2, [('Camera', 1)|F2]),
    record_output_quietly(4000, 1, L2),
    insert_output(4500, 1, [], L3),
    fade_pairs(50, 46, F3),
    pairs_approx(L3, [('Camera', 1)|F3]),
    insert_output(5000, 1, [], [('Camera', 1)]).
record_output_quietly(T, C, L) :-
    quiet(record_output(T, C, L)).
test(fade_to_the_empty_camera_starts_from_the_previous_camera) :-
    output_setup([rule_configuration(o_summarization_fadeX, 1000)]),
    shown(0, 2, [('Camera', 2)]),
    insert_output(1000, -1, [], L0),
    L0 = [(camera, 2), ('Camera', -1), (effect1, fade), (fadepercent, P0)|_],
    approx(P0, 0),
    shown(1000, -1, L0),
    insert_output(1250, -1, [], [(camera, 2), ('Camera', -1), (effect1, fade), (fadepercent, P1)|_]),
    approx(P1, 25),
    insert_output(3000, 1, [], L2),
    pairs_approx(L2, [('Camera', 1), (effect1, fade), (fadepercent, 100), (fadecolor, '0x00ffffff'),
        (audioeffect1, audiofade), (audiofadepercentbegin, 100), (audiofadepercentend, 96)]).
test(board_with_two_insets) :-
    output_setup([rule_configuration(o_pip_background_camera, 20400, 0.3, 0.5, 0.5, 0.5, 0.8, 0.8,
        0.3, 0.3)]),
    add_fact(virtual_camera(2, 400, 1, 0, 0)),
    add_fact(perspective_virtual_camera(20400, 64, 48, 576, 48, 576, 432, 64, 432, 1.3333)),
    set_model_state(presentation),
    insert_output(0, 1, [(20400, 0.9), (1, 0.5)], L),
    memberchk(('BasicPBC2Camera', 2), L),
    memberchk(('PerspectivePBC3X2', X2), L),
    approx(X2, 0.9),
    once(append(_, [('EffectPBC7', 'PIPPBC7'), ('PIPPBC7Camera', 1000000), ('PIPPBC7CenterX', 0.8),
        ('PIPPBC7CenterY', 0.8), ('PIPPBC7RatioX', 0.3), ('PIPPBC7RatioY', 0.3)], L)),
    insert_output(0, 1, [(20400, 0.9), (3, 0.5)], [('Camera', 1)]).

:- end_tests(output_rules).

% ---------------------------------------------------------------------------
:- begin_tests(tools, [cleanup(reset_all)]).

% Person a speaks from 0 to 2000 and is seen by camera 1 only.
tools_setup(Config) :-
    recording(half_realtime, [1-640-480, 2-640-480], 4000),
    use_config([rule_configuration(s_person_visible_window, 40, 40)|Config]),
    add_fact(event_start_speaking(0, [(person, a)])),
    add_fact(event_stop_speaking(2000, [(person, a)])),
    forall(( between(0, 100, K), T is K * 40 ),
        add_fact(event_head(T, [(camera, 1), (object, 1), (centerx, 320), (centery, 100),
            (minx, 300), (miny, 80), (maxx, 340), (maxy, 120), (person, a)]))),
    quiet_init.
printed(Goal, Lines) :-
    with_output_to(string(S), Goal),
    split_string(S, "\n", "", Lines0),
    exclude(==(""), Lines0, Lines).

test(run_with_failing_steps_records_nothing) :-
    tools_setup([]),
    printed(run, []),
    \+ output(_, _, _).
test(evaluation_without_a_change) :-
    tools_setup([rule_configuration(c_const, 1, 1)]),
    printed(run, [_]),
    printed(evaluation_est, Lines),
    Lines == ["shot_count 0", "shot_short 0", "shot_long 0", "shot_vsp 0", "shot_vpr 0",
        "shot_move 0", "shot_count_percent error"].
test(evaluation_counts_a_short_shot) :-
    tools_setup([]),
    forall(member(T-C, [0-1, 600-2, 3000-1]), add_fact(decision(T, C))),
    printed(evaluation_est, Lines),
    Lines == ["shot_count 2", "shot_short 1", "shot_long 0", "shot_vsp 0", "shot_vpr 0",
        "shot_move 0", "shot_count_percent 50"].
test(speaking_hits) :-
    tools_setup([]),
    forall(member(T-C, [0-1, 1000-2]), add_fact(decision(T, C))),
    printed(evaluation_tech, Lines),
    % a speaks at the steps 0..1960: seen by camera 1 until 1000, then not by camera 2.
    memberchk("speaking_hit 25", Lines),
    memberchk("speaking_miss 25", Lines),
    memberchk("speaking_hit2_percent 50", Lines),
    memberchk("moving_hit_percent error", Lines).
test(summarization_sweep_writes_a_file_per_threshold) :-
    tools_setup([rule_configuration(c_const, 1, 0.5), rule_configuration(c_summarization2, 0)]),
    % tmp_file/2 names are per process, so a folder left by an earlier process of the same
    % number would be in the way: start clean and leave nothing behind.
    tmp_file(sweep, Dir),
    ( exists_directory(Dir) -> delete_directory_and_contents(Dir) ; true ),
    make_directory(Dir),
    working_directory(Old, Dir),
    call_cleanup(summarization_step(0, 1, 1), working_directory(_, Old)),
    atom_concat(Dir, '/output_0.pl', F0),
    atom_concat(Dir, '/output_1.pl', F1),
    call_cleanup(( read_file_to_string(F0, S0, []), read_file_to_string(F1, S1, []) ),
        delete_directory_and_contents(Dir)),
    sub_string(S0, _, _, 0, "event_result(0, [(treshold, 0), (length, 4000)]).\n"),
    sub_string(S1, _, _, 0, "event_result(0, [(treshold, 1), (length, 0)]).\n").
test(person_rule_graph) :-
    tools_setup([rule_configuration(square_speaking)]),
    printed(test_person_rule(square_speaking, a, red), Lines),
    length(Lines, 50),
    Lines = ["event_graph(0, [(color, red), (value, 1)])."|_].
% The cut-out that follows person c in camera 2.
test(virtual_camera_rectangles) :-
    recording(half_realtime, [2-640-480], 80),
    use_config([rule_configuration(s_moving_virtual_cameras, 2, 0, 0.5, 1, 1, 40, 40, 400, 0.0001, 1)]),
    forall(member(T, [0, 40, 80]), add_fact(event_head(T, [(camera, 2), (object, 1), (centerx, 320),
        (centery, 200), (minx, 300), (miny, 180), (maxx, 340), (maxy, 220), (person, c)]))),
    quiet_init,
    printed(export_virtual_camera_rectangles, Lines),
    Lines == ["event_virtual_camera(0, [(camera, 2), (object, 20202), (minx, 160), (miny, 120), (maxx, 480), (maxy, 360)]).",
        "event_virtual_camera(40, [(camera, 2), (object, 20202), (minx, 160), (miny, 120), (maxx, 480), (maxy, 360)]).",
        "event_virtual_camera(80, [(camera, 2), (object, 20202), (minx, 160), (miny, 120), (maxx, 480), (maxy, 360)])."].

:- end_tests(tools).

% ---------------------------------------------------------------------------
% Sources loaded after the rule base and its configuration, as a user's file is.
:- begin_tests(sources, [cleanup(reload_rule_base)]).

load_source(Name, Lines) :-
    tmp_file(Name, Base),
    atom_concat(Base, '.pl', File),
    atomic_list_concat(Lines, '\n', Text),
    setup_call_cleanup(open(File, write, Out), format(Out, "~w~n", [Text]), close(Out)),
    consult(user:File),
    delete_file(File).
reload_rule_base :-
    rules_dir(D),
    atom_concat(D, 'montavo.pl', F),
    atom_concat(D, 'default-config.pl', C),
    consult(user:F),
    consult(user:C),
    reset_all.
clauses(PI, N) :-
    PI = Name/Arity,
    functor(H, Name, Arity),
    aggregate_all(count, clause(user:H, _), N).
config_values(Key, Values) :-
    findall(V, rule_configuration(Key, V), Values).

test(added_camera_rule_scores_beside_the_built_in_ones,
     [setup(reload_rule_base), cleanup(reload_rule_base)]) :-
    clauses(add_camera_rule/4, Before),
    load_source(bonus, ['add_camera_rule(c_my_bonus, _, 2, 0.01).']),
    clauses(add_camera_rule/4, After),
    After =:= Before + 1,
    recording(half_realtime, [1-640-480, 2-640-480], 400),
    quiet_init,
    findall(R-V, add_camera_rule(R, 0, 2, V), Rules2),
    findall(R-V, add_camera_rule(R, 0, 1, V), Rules1),
    memberchk(c_my_bonus-0.01, Rules2),
    memberchk(c_const-_, Rules2),
    \+ memberchk(c_my_bonus-_, Rules1),
    memberchk(c_const-_, Rules1).
test(a_key_of_a_later_source_replaces_that_key_only,
     [setup(reload_rule_base), cleanup(reload_rule_base)]) :-
    config_values(c_anti_quick, Quick),
    config_values(c_keep_current, [1.5]),
    aggregate_all(count, (between(1, 11, N), functor(H, rule_configuration, N), clause(H, _)), All),
    load_source(key, ['rule_configuration(c_keep_current, 2.5).',
                      'rule_configuration(m_intro_presentation, 1000).']),
    config_values(c_keep_current, [2.5]),
    config_values(c_anti_quick, Quick),
    % the key is the arity too: m_intro_presentation/1 stays beside the new /2
    rule_configuration(m_intro_presentation),
    findall(D, rule_configuration(m_intro_presentation, D), [1000]),
    aggregate_all(count, (between(1, 11, N2), functor(H2, rule_configuration, N2), clause(H2, _)), All).
test(a_copy_of_the_old_configuration_changes_nothing,
     [setup(reload_rule_base), cleanup(reload_rule_base)]) :-
    clauses(rule_configuration_dynamic/2, 2),
    load_source(copy, ['rule_configuration_dynamic(Key, Value) :- rule_configuration_user(Key, Value).',
                       'rule_configuration_dynamic(Key, Value) :- rule_configuration(Key, Value), \\+ rule_configuration_user(Key, _).',
                       'rule_configuration(c_keep_current, 1.5).']),
    clauses(rule_configuration_dynamic/2, 2),
    config_values(c_keep_current, [1.5]).
test(replace_rules_replaces_the_built_in_clauses,
     [setup(reload_rule_base), cleanup(reload_rule_base)]) :-
    clauses(output_rule_order/1, N0),
    N0 > 1,
    load_source(replace, [':- replace_rules(output_rule_order/1).',
                          'output_rule_order(o_basic).']),
    findall(R, output_rule_order(R), [o_basic]),
    catch(replace_rules(camera/1), error(domain_error(extension_point, camera/1), _), true),
    clauses(camera/1, 1).

:- end_tests(sources).
