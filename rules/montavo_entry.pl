% The predicates the host calls.

:- module(montavo_entry,
	[ init/0,
	  init_main/0,
	  setup_events/1,
	  real_time_generate/1,
	  main_step/2,
	  realtime_step/2
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Entry predicates for the host
% ---------------------------------------------------------------------------

%!	init
%
%	The host's full initialisation, after it has asserted the recording facts (and in Half RT the events).

init :-
	declare_user_predicates,
	declare_working_memory,
	( test_mode([realtime]) -> clear_event_facts ; true ),
	import,
	progress('import doz', custom_init),
	init_head,
	init_hand,
	init_moves_known,
	init_speaking_known,
	init_persons,
	init_virtual_cameras,
	init_person_activity,
	init_main.

%!	init_main
%
%	In real-time mode the cut-outs are placed step by step, so a restart places
%	them anew.

init_main :-
	retractall(output(_, _, _)),
	retractall(decision(_, _)),
	retractall(temp_configuration(_, _)),
	retractall(last_output_actual(_, _, _)),
	retractall(last_frame(_, _)),
	retractall(wait_note(_, _, _, _)),
	seed_random_choices,
	set_model_state(undefined),
	( setup_events(List) -> export(setup, 0, List) ; true ),
	( test_mode([realtime, half_realtime]) -> retractall(person_activity(_, _, _)) ; true ),
	( test_mode([realtime]) ->
		retractall(moving_virtual_camera(_, _, _, _, _, _, _, _)),
		retractall(moving_virtual_camera_last(_, _, _, _, _, _, _))
	; true ).
% Ties and the random rules draw from a generator seeded at every restart, so the
% same input gives the same edit (seed 0 when the configuration names none).
seed_random_choices :-
	( rule_configuration(s_random_seed, Seed) -> true ; Seed = 0 ),
	set_random(seed(Seed)).

%!	setup_events(-List)
%
%	The pairs (Name, Value) of rule_configuration(setup, Name, Value); fails when there is none.

setup_events(List) :-
	findall((Name, Value), rule_configuration(setup, Name, Value), List),
	List \== [].

%!	real_time_generate(?T)
%
%	Every step of the recording up to the one of T that no earlier call made.

real_time_generate(T) :-
	( test_mode([realtime]) ->
		step(S),
		forall(new_frame(real_time, T, T1),
			( generate_doz_heads(T1),
			generate_all_head_move(T1, S),
			generate_all_hand_move(T1, S) ))
	; true ).

%!	main_step(+T, -Output)
%
%	The output description of the step T in Half RT.

main_step(T, Output) :-
	real_time_generate(T),
	realtime_step(T, Output).

%!	realtime_step(+T, -Output)
%
%	The output description of the step T in the real-time modes.

realtime_step(T, Output) :-
	setup_call_cleanup(start_step(T), once(decide_step(T, Output)), end_step).
start_step(T) :-
	end_step,
	assertz(step_in_progress(T)).
end_step :-
	retractall(step_in_progress(_)),
	retractall(history_cache(_, _)).
decide_step(T, Output) :-
	evaluate_cameras(T, Scores),
	find_best_camera(T, Scores, Camera, How),
	( explain_decisions ->
		note_waits(T, Camera, Scores),
		explanation(T, Camera, How, Scores, Text)
	; true ),
	insert_output(T, Camera, Scores, Output),
	record_output(T, Camera, Output),
	( explain_decisions ->
		retractall(decision_explanation(_)),
		assertz(decision_explanation(Text)),
		retractall(wait_note(_, _, _, _))
	; true ).
